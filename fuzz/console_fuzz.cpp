// A scripted standard input through the interactive console over a small
// fixed log; every session ends when its input does. Slashes become
// underscores so an export can only write into the scratch directory.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/main_menu.h"
#include "fuzz_support.h"
#include "store/entry_store.h"

using namespace orvantil;

namespace {
void remove_exports(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0) unlink(name.c_str());
  }
  closedir(d);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = fuzz::init();
  std::string script(reinterpret_cast<const char*>(data), size);
  std::replace(script.begin(), script.end(), '/', '_');
  std::string in = dir + "/stdin.txt";
  fuzz::write_file(in, script.data(), script.size());
  if (!std::freopen(in.c_str(), "r", stdin)) std::abort();
  try {
    fuzz::fresh_state(true);
    run_main_loop();
  } catch (const fuzz::ProcessEnd& end) {
    if (end.status != 0) __builtin_trap();
  }
  cleanup_memory();
  remove_exports(dir);
  return 0;
}
