/*
 * Exercises the scripted window backend. Form replies queued ahead are used up one per form shown,
 * and every form is recorded with its fields and result. The progress log is capped while the
 * current position keeps moving. Show calls AcceptForm directly, with the answer seeded from each
 * field's initial value.
 */
#include "ui/scripted/scripted_window.h"

#include <string>
#include <vector>

#include "runtime/form_fields.h"
#include "runtime/progress.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using Strings = std::vector<std::string>;

class ScriptedWindowTest : public RuntimeTest {};

// Calls the backend directly, as the runtime's form operation does.
FormAnswer Show(WindowRuntime& w, const FormSpec& spec, const char* title) {
  FormRequest request;
  request.title = StrLit(title);
  request.spec = &spec;
  FormAnswer answer;
  for (uint16_t i = 0; i < spec.count; ++i) answer.values.emplace_back(spec.fields[i].initial.view());
  w.AcceptForm(request, &answer);
  return answer;
}

TEST_F(ScriptedWindowTest, FormRepliesAreTakenInOrderAndRecorded) {
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(S("'Uno:':'A5'::'a','Dos:':'N3'::'2','Tres:':'L1' /NOEDIT$='_SCRF2$'"), &spec), 0);
  window_.QueueFormValues({"x", "99"});
  window_.QueueFormExit(0, kFormExitRepeat, {"y", "98", "1"});

  FormAnswer first = Show(window_, spec, "primero");
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.exit, kFormExitConfirm);
  // Field 2 is read-only through the NOEDIT option, so the queued "99" is ignored; field 3 has no
  // queued value and keeps its empty default.
  EXPECT_EQ(first.values, (Strings{"x", "2", ""})) << "read-only and unqueued fields keep their defaults";
  FormAnswer second = Show(window_, spec, "segundo");
  EXPECT_EQ(second.exit, kFormExitRepeat);
  EXPECT_EQ(second.values, (Strings{"y", "2", "1"}));
  FormAnswer third = Show(window_, spec, "tercero");
  EXPECT_EQ(third.result, 122) << "an empty queue cancels";
  EXPECT_EQ(window_.form_replies_left(), 0u);

  // Three forms are recorded, the cancelled third one included, each with its title, values,
  // result and parsed fields.
  ASSERT_EQ(window_.forms().size(), 3u);
  EXPECT_EQ(window_.forms()[1].title, "segundo");
  EXPECT_EQ(window_.forms()[1].values, second.values);
  EXPECT_EQ(window_.forms()[2].result, 122);
  const ScriptedWindow::Field& two = window_.forms()[0].fields[1];
  EXPECT_EQ(two.label, "Dos:");
  EXPECT_EQ(two.type, 'N');
  EXPECT_EQ(two.width, 3);
  EXPECT_TRUE(two.read_only);
}

TEST_F(ScriptedWindowTest, ProgressLogIsBoundedButStateStaysCurrent) {
  ASSERT_EQ(ProgressBarStart(0, 0), 0);
  for (size_t i = 0; i < ScriptedWindow::kProgressLogMax + 50; ++i) ProgressStep(0, 1, S(""));
  EXPECT_EQ(window_.progress_log().size(), ScriptedWindow::kProgressLogMax);
  // The endless bar wraps at 200, so after kProgressLogMax + 50 steps the position is (steps - 1)
  // % 200 + 1.
  EXPECT_EQ(window_.progress_position(), (ScriptedWindow::kProgressLogMax + 49) % 200 + 1);
  ProgressClose();
  EXPECT_FALSE(window_.progress_open());
  window_.Clear();
  EXPECT_TRUE(window_.progress_log().empty());
}

}  // namespace
}  // namespace velora
