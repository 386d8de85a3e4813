// Ctrl-C while the console runs. The first press raises interrupt_requested
// (report/interruption.h): a listing, ranking or export stops, a reader at a
// prompt ends the run as q does. A second press within a second ends the
// process at once, by the signal, with the terminal as it was and an
// export's temporary file removed.
#pragma once

namespace orvantil {

// Catches SIGINT for its lifetime and puts the previous handling back. A
// SIGINT that was ignored at the start stays ignored.
class ConsoleInterrupts {
 public:
  ConsoleInterrupts();
  ~ConsoleInterrupts();
  ConsoleInterrupts(const ConsoleInterrupts&) = delete;
  ConsoleInterrupts& operator=(const ConsoleInterrupts&) = delete;

 private:
  bool owner_ = false;  // false when SIGINT is ignored or another guard holds it
};

// Blocks until fd has something to read (or has failed, which the read
// then reports) and returns true, or returns false as soon as a Ctrl-C is
// pending, also one that came before the call.
bool wait_for_input(int fd);

// True when fd has something to read at once and no Ctrl-C is pending.
bool input_ready(int fd);

}  // namespace orvantil
