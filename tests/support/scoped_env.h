// Process-wide state a test may change, put back when the guard goes out of scope:
// environment variables (the time zone included) and the current folder.
#ifndef VELORA_TESTS_SUPPORT_SCOPED_ENV_H_
#define VELORA_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

namespace velora::testing {

// Sets (or, with a null value, unsets) one environment variable.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) != nullptr) old_ = buffer;
  }
  ~ScopedCurrentFolder() {
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) old_.clear();
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::string old_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_SCOPED_ENV_H_
