/*
 * Implements the RuntimeTest session lifecycle and the TempFolder helper. SetUp opens a runtime
 * session and installs the fixture's scripted window, and TearDown undoes both in reverse order.
 * The result of closing the session is the leak check. TempFolder makes a unique folder, and its
 * Write and Read take names relative to that folder.
 */
#include "tests/support/runtime_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/session.h"
#include "runtime/window.h"

namespace velora::testing {

void RuntimeTest::SetUp() {
  // If the open fails, the ASSERT returns from SetUp before the window is installed.
  ASSERT_EQ(RuntimeOpen(), 0);
  WindowInstall(&window_);
}

void RuntimeTest::TearDown() {
  WindowInstall(nullptr);
  EXPECT_EQ(RuntimeClose(), 0) << "memory blocks left live at session close";
}

std::string RuntimeTest::Str(StrDesc d) {
  // An error descriptor is shown as text with its code, so comparisons fail readably instead of
  // reading its bytes.
  if (!d.ok()) return "<error " + std::to_string(StrErrorOf(d)) + ">";
  return std::string(d.ptr, d.len);
}

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velora-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, hence data(). On failure path_ stays empty and the
  // destructor removes nothing.
  char* made = mkdtemp(tmpl.data());
  path_ = made != nullptr ? made : "";
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& name, std::string_view bytes) const {
  const std::string full = path_ + "/" + name;
  std::error_code ec;
  // This makes the folders a nested name such as "a/b.txt" needs. If making them fails, the open
  // fails and nothing is written.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  std::ofstream out(full, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace velora::testing
