// RuntimeTest: every test runs in a fresh runtime session with a scripted window
// runtime, and closing the session checks that no memory block is left live, so every
// test is also a leak test.
#ifndef VELORA_TESTS_SUPPORT_RUNTIME_FIXTURE_H_
#define VELORA_TESTS_SUPPORT_RUNTIME_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/str_desc.h"
#include "ui/scripted/scripted_window.h"

namespace velora::testing {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A view over text that lives as long as the test (literals).
  static StrDesc S(std::string_view text) { return StrLit(text); }
  // The bytes of a descriptor; "<error N>" for an error descriptor.
  static std::string Str(StrDesc d);

  ScriptedWindow window_;
};

// A fresh temporary folder, removed with everything in it at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // Writes `bytes` to `name` inside the folder (its folders made as needed); returns
  // its full path.
  std::string Write(const std::string& name, std::string_view bytes) const;
  // The contents of `name` inside the folder ("" when missing).
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_RUNTIME_FIXTURE_H_
