#include <QElapsedTimer>
#include <QTest>

#include <vector>

#include "tests/ui/qt_test_support.h"
#include "ui/qt/qt_window.h"

namespace velora {
namespace {

using testing::QtRuntimeTest;

// A window stand-in that keeps the window messages it is sent.
class Receiver : public QObject {
 public:
  struct Message {
    uint32_t message;
    uint64_t first;
    uint64_t second;
  };
  bool event(QEvent* e) override {
    if (e->type() != QtWindowMessage::EventType()) return QObject::event(e);
    const auto* m = static_cast<QtWindowMessage*>(e);
    got.push_back({m->message(), m->first(), m->second()});
    return true;
  }
  std::vector<Message> got;
};

int g_ticks = 0;
void* g_window = nullptr;
uint16_t g_id = 0;

// Posts a message for every tick and stops its own timer at the second.
void Tick(void* window, uint16_t id) {
  ++g_ticks;
  g_window = window;
  g_id = id;
  Window().PostWindowMessage(window, 0x88E0, id, static_cast<uint64_t>(g_ticks));
  if (g_ticks == 2) Window().TimerStop(window, id);
}

// Processes events until `done` holds, for at most five seconds.
template <typename Done>
bool ProcessUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) QTest::qWait(5);
  return done();
}

class QtWindowTimerTest : public QtRuntimeTest {};

TEST_F(QtWindowTimerTest, TimerTicksThroughTheEventLoopUntilStopped) {
  g_ticks = 0;
  Receiver receiver;
  void* window = static_cast<QObject*>(&receiver);
  ASSERT_TRUE(qt_.TimerStart(window, 3, 5, &Tick));
  ASSERT_TRUE(ProcessUntil([&] { return receiver.got.size() >= 2; }));
  EXPECT_EQ(g_window, window);
  EXPECT_EQ(g_id, 3);
  EXPECT_EQ(receiver.got[0].message, 0x88E0u);
  EXPECT_EQ(receiver.got[0].first, 3u);
  EXPECT_EQ(receiver.got[0].second, 1u);
  EXPECT_EQ(receiver.got[1].second, 2u);

  // Stopped from its own tick: no tick after the second, however long the loop runs.
  QTest::qWait(100);
  EXPECT_EQ(g_ticks, 2);
  EXPECT_EQ(receiver.got.size(), 2u);
  qt_.TimerStop(window, 3);  // a timer that does not run is left alone
}

}  // namespace
}  // namespace velora
