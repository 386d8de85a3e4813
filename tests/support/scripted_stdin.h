// Standard input from a script, for tests of the console readers.
#pragma once
#include <string>

namespace orvantil::test {

// Points fd 0 and stdin at a file holding text; the previous stdin comes
// back on destruction.
class ScriptedStdin {
 public:
  explicit ScriptedStdin(const std::string& text);
  ~ScriptedStdin();
  ScriptedStdin(const ScriptedStdin&) = delete;
  ScriptedStdin& operator=(const ScriptedStdin&) = delete;

  // Everything the readers left unread.
  static std::string rest();

 private:
  int saved_fd_;
  std::string path_;
};

}  // namespace orvantil::test
