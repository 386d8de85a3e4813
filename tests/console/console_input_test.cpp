/*
 * Feeds scripted bytes to the console readers and compares the returned value, the exact text
 * printed and the input left for the next read. Each reader has a table of cases run by one
 * parameterised test, so new behaviour is usually covered by adding a row. The menu, integer and
 * string readers take one word and drop the rest of its line; the export name reader leaves
 * everything after the word in place. The last tests run in a child process, because a reader that
 * meets the end of input ends the program, and that would take the test run with it.
 */
#include "console/console_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/scripted_stdin.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;
using test::ScriptedStdin;

const std::string kInvalid = "ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n";
// Compared literally, byte count included, so a change to the amount freed at exit fails the four
// end-of-input tests.
const std::string kQuitTail = "Programmende\n\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n";

// Takes the token as it appears on screen, already cut and escaped: for a typed ESC [ A the caller
// passes "\\x1B[A".
std::string not_a_number(const std::string& token) {
  return "ERROR: '" + token + "' ist keine gültige Zahl. Bitte erneut versuchen.\n";
}
std::string out_of_range(int min, int max) {
  return "ERROR: Wert muss zwischen " + std::to_string(min) + " und " + std::to_string(max) +
         " liegen. Bitte erneut versuchen.\n";
}
const std::string kTooLong = "ERROR: Eingabe zu lang. Bitte erneut versuchen.\n";

// --- menu reader ---

struct MenuCase {
  const char* name;
  // A C string, so a menu case cannot contain a NUL byte; the integer and string cases use
  // std::string for that.
  const char* input;
  // Either the number typed, 0 to 999, or a NAV_ code. Negative numbers come back as NAV_INVALID,
  // so typing -2 cannot pass for a shortcut.
  int result;
  const char* rest;  // what the reader left for the next read
};

// GoogleTest finds this through the argument's namespace and shows the short name in failures;
// without it the struct would be dumped as raw bytes.
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuInputTest : public test::StateTest, public ::testing::WithParamInterface<MenuCase> {};

// The token is cut to five characters before it is judged. "000012" becomes "00001" and yields 1,
// while "123456" becomes "12345", which is over 999 and therefore invalid. In both cases the
// digits cut off go away with the line and do not turn up as the next choice.
TEST_P(MenuInputTest, ReadsOneTokenAndDropsTheLine) {
  const MenuCase& c = GetParam();
  ScriptedStdin in(c.input);
  int result = 0;
  std::string out = capture_stdout([&] { result = read_menu_input(); });
  EXPECT_EQ(result, c.result);
  // Holds for NAV_INVALID as well: the reader stays silent, so a message about a bad choice has to
  // come from its caller.
  EXPECT_EQ(out, "");
  EXPECT_EQ(ScriptedStdin::rest(), c.rest);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Tokens, MenuInputTest,
    ::testing::Values(MenuCase{"blanks_around", "  2  \nX\n", 2, "X\n"},
                      MenuCase{"second_word_goes_with_the_line", "2 3\nX\n", 2, "X\n"},
                      MenuCase{"leading_zero", "02\n", 2, ""},
                      MenuCase{"plus_sign", "+2\n", 2, ""},
                      MenuCase{"zero", "0\n", 0, ""},
                      MenuCase{"largest", "999\n", 999, ""},
                      MenuCase{"over_999", "1000\n", NAV_INVALID, ""},
                      MenuCase{"minus_one", "-1\n", NAV_INVALID, ""},
                      MenuCase{"minus_two_is_not_back", "-2\n", NAV_INVALID, ""},
                      MenuCase{"six_digits_drop_only_their_line", "123456\nX\n", NAV_INVALID,
                               "X\n"},
                      MenuCase{"token_cut_to_five_characters", "000012\n", 1, ""},
                      MenuCase{"digit_then_letter", "1x\n", NAV_INVALID, ""},
                      MenuCase{"b_back", "b\n", NAV_BACK, ""},
                      MenuCase{"B_back", "B\n", NAV_BACK, ""},
                      MenuCase{"m_main_menu", "m\n", NAV_MAIN_MENU, ""},
                      MenuCase{"M_main_menu", "M\n", NAV_MAIN_MENU, ""},
                      MenuCase{"q_quit_leaves_the_next_line", "q\nX\n", NAV_QUIT, "X\n"},
                      MenuCase{"Q_quit", "Q\n", NAV_QUIT, ""},
                      MenuCase{"word_back", "back\n", NAV_INVALID, ""},
                      MenuCase{"bb", "bb\n", NAV_INVALID, ""},
                      MenuCase{"empty_lines_passed_over", "\n\n \t \n7\nX\n", 7, "X\n"},
                      MenuCase{"tabs_separate_words", "\t5\tq\nX\n", 5, "X\n"},
                      MenuCase{"no_final_line_break", "7", 7, ""},
                      // Once input has ended the menu has to end the program.
                      MenuCase{"end_of_input", "", NAV_QUIT, ""},
                      MenuCase{"blank_lines_then_end", "\n  \n", NAV_QUIT, ""}),
    test::case_name);
// clang-format on

// --- integer reader ---

struct IntegerCase {
  const char* name;
  // Both ends are accepted: with 0 to 10, the answer 10 is taken.
  int min, max;
  std::string input;
  // The accepted number or a NAV_ code. The letters b, m and q skip the range check, so q returns
  // NAV_QUIT even when only 1 to 2 is allowed.
  int result;
  std::string printed;  // prompts and messages, in order
  const char* rest;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IntegerInputTest : public test::StateTest,
                         public ::testing::WithParamInterface<IntegerCase> {};

// A refused token costs one message and one more prompt. With 1 to 2 allowed, "3", "x" and "1.5"
// are refused in turn and "2" is returned, which makes four prompts and three messages, with "X\n"
// still unread.
TEST_P(IntegerInputTest, AsksUntilValid) {
  const IntegerCase& c = GetParam();
  ScriptedStdin in(c.input);
  int result = 0;
  std::string out = capture_stdout([&] { result = safe_read_integer("P> ", c.min, c.max); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(out, c.printed);
  EXPECT_EQ(ScriptedStdin::rest(), c.rest);
}

// Has to equal the prompt that AsksUntilValid passes in.
const std::string kP = "P> ";

// The case with 4294967700 guards against narrowing before the range check: it is 4294967296 +
// 404, so cut to 32 bits it would become 404 and be accepted for 100 to 599. Numbers too long for
// an int are reported as out of range, not as malformed.
INSTANTIATE_TEST_SUITE_P(
    Tokens, IntegerInputTest,
    ::testing::Values(
        IntegerCase{
            "out_of_range_then_not_numbers", 1, 2, "3\nx\n1.5\n2\nX\n", 2,
            kP + out_of_range(1, 2) + kP + not_a_number("x") + kP + not_a_number("1.5") + kP,
            "X\n"},
        IntegerCase{"q_quit_leaves_the_next_line", 1, 2, "q\nX\n", NAV_QUIT, kP, "X\n"},
        IntegerCase{"B_back", 1, 2, "B\n", NAV_BACK, kP, ""},
        IntegerCase{"m_main_menu", 1, 2, "m\n", NAV_MAIN_MENU, kP, ""},
        IntegerCase{"bb_is_not_a_number", 1, 2, "bb\n1\n", 1, kP + not_a_number("bb") + kP, ""},
        IntegerCase{"twenty_digits_out_of_range", 100, 599, "12345678901234567890\n404\n", 404,
                    kP + out_of_range(100, 599) + kP, ""},
        IntegerCase{"two_to_the_32_plus_404_out_of_range", 100, 599, "4294967700\n404\n", 404,
                    kP + out_of_range(100, 599) + kP, ""},
        IntegerCase{"minus_out_of_range_plus_accepted", 0, 10, "-5\n+7\n", 7,
                    kP + out_of_range(0, 10) + kP, ""},
        IntegerCase{"hex_and_lone_minus", 0, 10, "0x1\n-\n10\n", 10,
                    kP + not_a_number("0x1") + kP + not_a_number("-") + kP, ""},
        // Empty lines neither print nor repeat the prompt.
        IntegerCase{"empty_lines_passed_over", 0, 999, "\n\n  \n404 405\nX\n", 404, kP, "X\n"},
        // The prompt is never a format, and neither is the echoed token.
        IntegerCase{"percent_signs_echoed_as_text", 0, 9, "%s%n\n3\n", 3,
                    kP + not_a_number("%s%n") + kP, ""},
        // Only 49 characters of a token are kept; the rest goes with the line.
        IntegerCase{"token_cut_to_49_characters", 0, 9, std::string(60, 'x') + " 1\n2\n", 2,
                    kP + not_a_number(std::string(49, 'x')) + kP, ""},
        // Control bytes are echoed escaped; a NUL does not end the number.
        IntegerCase{"control_bytes_echoed_escaped", 1, 2,
                    "\x1b[A\n" + std::string("1\0\n", 3) + "2\n", 2,
                    kP + not_a_number("\\x1B[A") + kP + not_a_number("1\\x00") + kP, ""}),
    test::case_name);

// --- string reader ---

struct StringCase {
  const char* name;
  // Size handed to the reader. The longest word accepted is two characters shorter: at 10, the
  // eight letters of "ATYPICAL" fit and the nine of "ABCDEFGHI" are refused; at 3, "ab" is already
  // too long.
  int size;
  std::string input;
  // 0 for an accepted text, otherwise the NAV_ code of a shortcut letter.
  int result;
  // Expected buffer content; a shortcut leaves its letter there too.
  const char* text;
  std::string printed;
  const char* rest;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringInputTest : public test::StateTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringInputTest, AcceptsOneShortWord) {
  const StringCase& c = GetParam();
  ScriptedStdin in(c.input);
  // Guard bytes after the caller's buffer must stay untouched.
  char area[64];
  // The fill makes stray writes visible, and because it holds no NUL the reader has to terminate
  // the text itself. A case's size must not exceed 64, or the subtraction below would wrap around.
  std::memset(area, '#', sizeof area);
  int result = 0;
  std::string out = capture_stdout([&] { result = safe_read_string("S> ", area, c.size); });
  EXPECT_EQ(result, c.result);
  EXPECT_STREQ(area, c.text);
  // For size 10 this checks the 54 bytes from area[10] on.
  EXPECT_EQ(std::string(area + c.size, sizeof area - c.size),
            std::string(sizeof area - c.size, '#'));
  EXPECT_EQ(out, c.printed);
  EXPECT_EQ(ScriptedStdin::rest(), c.rest);
}

const std::string kS = "S> ";

// Length is judged before content: at size 4 the three characters "ab\x1b" give the too-long
// message, not the invalid-input one. A letter is a shortcut only when it stands alone, so "back"
// is stored as text.
INSTANTIATE_TEST_SUITE_P(
    Tokens, StringInputTest,
    ::testing::Values(
        StringCase{"longest_word", 10, "ATYPICAL\n", 0, "ATYPICAL", kS, ""},
        StringCase{"one_too_long_then_ok", 10, "ABCDEFGHI\nok\n", 0, "ok", kS + kTooLong + kS, ""},
        StringCase{"very_long_word_dropped_whole", 10, std::string(5000, 'A') + " x\nok\n", 0, "ok",
                   kS + kTooLong + kS, ""},
        StringCase{"first_word_only", 10, "Long Payload\nX\n", 0, "Long", kS, "X\n"},
        StringCase{"blank_lines_and_tab_passed_over", 10, "\n \n\tword\n", 0, "word", kS, ""},
        StringCase{"q_quit_leaves_the_next_line", 10, "q\nX\n", NAV_QUIT, "q", kS, "X\n"},
        StringCase{"B_back", 10, "B\n", NAV_BACK, "B", kS, ""},
        StringCase{"M_main_menu", 10, "M\n", NAV_MAIN_MENU, "M", kS, ""},
        StringCase{"word_back_is_text", 10, "back\n", 0, "back", kS, ""},
        StringCase{"too_long_for_a_small_buffer", 3, "ab\nq\n", NAV_QUIT, "q", kS + kTooLong + kS,
                   ""},
        // No control byte is a text: a NUL, an arrow key, DEL.
        StringCase{"nul_arrow_key_and_del_refused", 10,
                   std::string("\0\n", 2) + "\x1b[A\na\x7f\nok\n", 0, "ok",
                   kS + kInvalid + kS + kInvalid + kS + kInvalid + kS, ""},
        StringCase{"control_byte_then_q", 10, "\x01\nq\nX\n", NAV_QUIT, "q", kS + kInvalid + kS,
                   "X\n"},
        // Too long is said first.
        StringCase{"too_long_said_before_control_byte", 4, "ab\x1b\nok\n", 0, "ok",
                   kS + kTooLong + kS, ""}),
    test::case_name);

// --- export name reader ---

struct ExportNameCase {
  const char* name;
  std::string input;
  bool read;
  // Expected content of name after the call. When no word is found it stays "left over", so the
  // reader must not clear it on failure.
  std::string word;
  std::string printed;
  // Begins with the character that ended the word, so the blank or line break is still there.
  std::string rest;
};

class ExportNameInputTest : public test::StateTest,
                            public ::testing::WithParamInterface<ExportNameCase> {};

TEST_P(ExportNameInputTest, ReadsOneWordAndLeavesTheRest) {
  const ExportNameCase& c = GetParam();
  ScriptedStdin in(c.input);
  std::string name = "left over";
  bool read = false;
  std::string out = capture_stdout([&] { read = read_export_name(&name); });
  EXPECT_EQ(read, c.read);
  EXPECT_EQ(name, c.word);
  EXPECT_EQ(out, c.printed);
  EXPECT_EQ(ScriptedStdin::rest(), c.rest);
}

const std::string kNamePrompt = "Dateiname für Timesketch-Export eingeben (ohne .csv): ";
// Follows the prompt once and the reader then returns false; it does not ask again.
const std::string kBadName = "ERROR: Ungültiger Dateiname!\n";

INSTANTIATE_TEST_SUITE_P(
    Words, ExportNameInputTest,
    ::testing::Values(
        ExportNameCase{"first_word_rest_left", "\n  my file\nnext\n", true, "my", kNamePrompt,
                       " file\nnext\n"},
        ExportNameCase{"dot_csv_kept_in_the_word", "report.csv\n", true, "report.csv", kNamePrompt,
                       "\n"},
        // Beyond 90 characters the rest of the word stays for the next read.
        ExportNameCase{"cut_at_90_rest_left", std::string(100, 'n') + "\nX\n", true,
                       std::string(90, 'n'), kNamePrompt, std::string(10, 'n') + "\nX\n"},
        ExportNameCase{"exactly_90", std::string(90, 'n') + " x\n", true, std::string(90, 'n'),
                       kNamePrompt, " x\n"},
        ExportNameCase{"end_of_input", "", false, "left over", kNamePrompt + kBadName, ""},
        ExportNameCase{"only_blanks_then_end", " \n\t\n", false, "left over",
                       kNamePrompt + kBadName, ""}),
    test::case_name);

// --- shortcuts and the end of input ---

using ConsoleInputTest = test::StateTest;

TEST_F(ConsoleInputTest, ClearInputBufferStopsAfterTheLineBreak) {
  ScriptedStdin in("rest of line\nnext\n");
  clear_input_buffer();
  // Besides checking, rest() uses up the script, which puts the second call at the end of input,
  // where a loop waiting for a line break would hang.
  EXPECT_EQ(ScriptedStdin::rest(), "next\n");
  clear_input_buffer();  // at the end of input: returns
}

// Runs body in a child process with stdout going to a file; the parent
// checks the exit status and returns what the child printed.
template <class F>
std::string output_of_exiting_child(const std::string& input, F body) {
  // Created before the fork so that both processes use the same path, and kept until the file has
  // been read. The child's memory is lost when it exits, so a file carries its output back.
  test::TempDir dir;
  std::string path = dir.file("out");
  // EXPECT_EXIT is needed instead of ASSERT_EXIT, whose bare return does not compile in a function
  // that returns a string. The empty pattern accepts whatever is on stderr.
  EXPECT_EXIT(
      {
        ScriptedStdin in(input);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        body();
        std::fflush(stdout);
        _exit(3);  // the body should have ended the process itself
      },
      ::testing::ExitedWithCode(0), "");
  return test::read_file(path);
}

class EndOfInputTest : public test::StateTest {
 protected:
  void SetUp() override {
    // The fast style only forks. The threadsafe style would start the test binary again and run
    // the test up to the exit check, creating another TempDir, so the output would miss the file
    // the parent reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::StateTest::SetUp();
  }
};

TEST_F(EndOfInputTest, QuitAtAMenuEndsTheProgram) {
  EXPECT_EQ(output_of_exiting_child("q\n", [] { handle_menu_shortcuts(read_menu_input()); }),
            kQuitTail);
}

// The blank line is passed over, then the end of input yields NAV_QUIT just as a typed q does,
// hence the same text and exit status.
TEST_F(EndOfInputTest, MenuAtEndOfInputEndsTheProgramSilently) {
  EXPECT_EQ(output_of_exiting_child("\n", [] { handle_menu_shortcuts(read_menu_input()); }),
            kQuitTail);
}

// Here the reader ends the program itself, without handle_menu_shortcuts. "x" gets the usual
// message and a second prompt; the end of input then gives one kInvalid instead of an endless loop
// of prompts.
TEST_F(EndOfInputTest, IntegerReaderComplainsOnceThenEnds) {
  EXPECT_EQ(output_of_exiting_child("x\n", [] { safe_read_integer("P> ", 1, 2); }),
            kP + not_a_number("x") + kP + kInvalid + kQuitTail);
}

TEST_F(EndOfInputTest, StringReaderComplainsOnceThenEnds) {
  EXPECT_EQ(output_of_exiting_child("",
                                    [] {
                                      char buf[10];
                                      safe_read_string("S> ", buf, sizeof buf);
                                    }),
            kS + kInvalid + kQuitTail);
}

}  // namespace
}  // namespace orvantil
