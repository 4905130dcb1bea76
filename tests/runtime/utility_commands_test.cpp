// Commands 5, 6, 8, 10 and 105 from compiled scripts: clipboard text, CSV
// files into string arrays, boxes and text dialogs answered by responders,
// the engine version and the debug log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fixture/commands.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/script.h"
#include "platform/clipboard.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "runtime/command_table.h"
#include "runtime/file_search.h"
#include "runtime/command_test.h"
#include "runtime/utility_commands.h"
#include "runtime/variables.h"
#include "support/test_support.h"

using namespace orv;
using orv::fixture::ArgDesc;
using orv::fixture::ElementExpr;
using orv::fixture::Expr;
using orv::fixture::ExprArg;
using orv::fixture::IntExpr;
using orv::fixture::TextExpr;
namespace fx = orv::fixture;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<ArgDesc>;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;
using test::Flag;
using test::Into;
using test::Num;
using test::Text;

// Id of the 8-element string array declared in SetUp.
constexpr uint16_t ROWS = 1003;  // string [8]

// Reads the file as raw bytes with no newline translation, so the CP932 text stays byte for byte.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads error texts for 101140 and 104060, binds the utility commands and declares ROWS as eight
// empty strings, so every test starts from the same state.
class UtilityCommandsTest : public test::CommandTest {
 protected:
  void SetUp() override {
    SetUpCommands({101140, 104060});
    BindUtilityCommands();
    Declare(CMD_DECLARE_STRING, ElementExpr(fx::SIGIL_STRING, ROWS, {8}), TextExpr(""));
  }
  Texts Rows(int n) {
    Texts out;
    for (int i = 0; i < n; ++i) out.push_back(GetStringElement(ROWS, i));
    return out;
  }
};

// Appends "\r\n" so the last line is always ended. The callback receives each field in order.
Texts Scan(std::string_view text) {
  Texts out;
  ScanCsvFields(std::string(text) + "\r\n", [&](std::string_view f) { out.emplace_back(f); });
  return out;
}

// What the cases show: a non-empty line with no comma gives no fields, but an empty line gives one
// empty field. Leading spaces and tabs are trimmed, trailing spaces are kept, and a quoted comma
// stays inside its field with the quotes. A lone '\r' ends a line. A trail byte equal to ','
// belongs to its character.
TEST(CsvScan, FieldsByTheQuoteAwareScanner) {
  const std::string sjisComma = "\x83\x2C";  // a double-byte character whose trail byte is ','
  struct Case {
    std::string text;
    Texts fields;
  };
  const Case cases[] = {
      {"a,b", {"a", "b"}},
      {"a,b\r\n", {"a", "b", ""}},
      {" x , y", {"x ", "y"}},
      {"\"a,b\",3", {"\"a,b\"", "3"}},
      {"'a,b',3\nnext", {"'a,b'", "3"}},
      {"only one field\nx,y", {"x", "y"}},
      {",a", {"", "a"}},
      {"", {""}},
      {"a,b\n\nc,d", {"a", "b", "", "c", "d"}},
      {"a,b\rc,d\n", {"a", "b", "c", "d", ""}},
      // A single quote is not closed by the line end: the comma stays inside.
      {"'x\ny,z", {}},
      // A double quote is.
      {"\"x\ny,z", {"y", "z"}},
      {sjisComma + ",b", {sjisComma, "b"}},
      {"\tlead,\t", {"lead", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(Scan(c.text), c.fields);
  }
  // Fields are cut at 4095 bytes, never inside a character.
  const std::string longField = "ab" + std::string(5000, '\x82') + ",";
  const Texts cut = Scan(longField);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 4094u);
}

// Flag 2 reads fields into the string array and flag 1 stores their count in a number, and for
// each file both must agree. Only elements that get a field are written; the rest keep "-".
// "DATA.CSV" finds the file written as data.csv.
TEST_F(UtilityCommandsTest, CsvReadAndCountAgree) {
  const std::pair<std::string, Texts> files[] = {
      {"a,b", {"a", "b"}},
      {"a,b\r\n", {"a", "b", ""}},
      {"abc", {}},
      {"one,two\n\"three,four\",five\nsix", {"one", "two", "\"three,four\"", "five"}},
  };
  for (const auto& [body, fields] : files) {
    SCOPED_TRACE(testing::PrintToString(body));
    fx::WriteFileBytes(mGame.Path() / "data.csv", Bytes(body.begin(), body.end()));
    // Drops any remembered folder listing so the command sees the newly written file.
    PlatformForgetFolderListings();
    for (int i = 0; i < 8; ++i) SetStringElement(ROWS, i, "-");
    ASSERT_EQ(Run(CMD_CSV_READ, {Text(0, "DATA.CSV"), Flag(2), Into(3, fx::SIGIL_STRING, ROWS)}), 0);
    Texts expected = fields;
    expected.resize(8, "-");
    EXPECT_EQ(Rows(8), expected);
    SetIntElement(NUM, 0, -1);
    ASSERT_EQ(Run(CMD_CSV_READ, {Text(0, "data.csv"), Flag(1), Into(3, fx::SIGIL_INT, NUM)}), 0);
    EXPECT_EQ(GetIntElement(NUM, 0), static_cast<int64_t>(fields.size()));
  }
  // More fields than elements: the rest are dropped.
  fx::WriteFileBytes(mGame.Path() / "wide.csv", Bytes(40, ','));
  PlatformForgetFolderListings();
  ASSERT_EQ(Run(CMD_CSV_READ, {Text(0, "wide.csv"), Flag(2), Into(3, fx::SIGIL_STRING, ROWS)}), 0);
  EXPECT_TRUE(GetErrorReportLog().empty());
  // Errors: a missing file, fields into a number.
  EXPECT_EQ(Run(CMD_CSV_READ, {Text(0, "none.csv"), Flag(2), Into(3, fx::SIGIL_STRING, ROWS)}), -1);
  EXPECT_EQ(Run(CMD_CSV_READ, {Text(0, "wide.csv"), Flag(2), Into(3, fx::SIGIL_INT, NUM)}), -1);
  EXPECT_EQ(Run(CMD_CSV_READ, {Text(0, "wide.csv"), Flag(1), Into(3, fx::SIGIL_STRING, TEXT)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{104060, 101140, 101140}));
}

TEST_F(UtilityCommandsTest, ClipboardTextKeepsPrintableBytesAndWholeCharacters) {
  // Flag 0 selects text, and with an empty clipboard the get returns -1.
  ASSERT_EQ(Run(CMD_CLIPBOARD_GET, {Flag(0), Into(1, fx::SIGIL_STRING, TEXT)}), -1);  // empty clipboard
  ASSERT_EQ(Run(CMD_CLIPBOARD_SET, {Text(1, "ignored")}), 0);
  // On the way back, tab, CR and LF are removed, while the double-byte character is kept whole.
  ASSERT_EQ(Run(CMD_CLIPBOARD_SET, {Flag(0), Text(1, "a\tb\r\nc" + SjisText("ア"))}), 0);
  ASSERT_EQ(Run(CMD_CLIPBOARD_GET, {Flag(0), Into(1, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXT, 0)), "abc" + SjisText("ア"));
  // The limit of 1024 bytes falls inside a character: it goes.
  PlatformSetClipboardText(std::string(1023, 'x') + SjisText("ア"));
  ASSERT_EQ(Run(CMD_CLIPBOARD_GET, {Flag(0), Into(1, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXT, 0)), std::string(1023, 'x'));
  // A final lone lead byte goes too.
  PlatformSetClipboardText("ab\x82");
  std::string raw;
  ASSERT_TRUE(PlatformGetClipboardText(raw));
  // Appending a lead byte to the text as read back makes the clipboard end with a lone lead byte.
  raw.push_back('\x82');
  PlatformSetClipboardText(raw);
  ASSERT_EQ(Run(CMD_CLIPBOARD_GET, {Flag(0), Into(1, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_EQ(std::string(GetStringElement(TEXT, 0)).substr(0, 2), "ab");
  for (char c : std::string(GetStringElement(TEXT, 0))) EXPECT_NE(c, '\x82');
}

// Argument 11 receives the answer: 1 for OK or Yes, 2 for No or for Cancel beside OK, and 3 for
// Cancel among Yes, No and Cancel. No flag shows OK alone, flag 13 adds Cancel, flag 14 gives Yes
// and No, and flag 15 with either 13 or 14 gives all three.
TEST_F(UtilityCommandsTest, BoxAnswerCodes) {
  struct Case {
    Args buttons;
    int pressed;
    int64_t code;
    std::vector<int> ids;
  };
  std::vector<Case> cases;
  cases.push_back({{}, ID_OK, 1, {ID_OK}});
  cases.push_back({{Flag(13)}, ID_OK, 1, {ID_OK, ID_CANCEL}});
  cases.push_back({{Flag(13)}, ID_CANCEL, 2, {ID_OK, ID_CANCEL}});
  cases.push_back({{Flag(14)}, ID_YES, 1, {ID_YES, ID_NO}});
  cases.push_back({{Flag(14)}, ID_NO, 2, {ID_YES, ID_NO}});
  cases.push_back({{Flag(15), Flag(13)}, ID_NO, 2, {ID_YES, ID_NO, ID_CANCEL}});
  cases.push_back({{Flag(15), Flag(14)}, ID_CANCEL, 3, {ID_YES, ID_NO, ID_CANCEL}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<int> ids;
    PlatformSetMessageBoxResponder([&](const MessageBoxRequest& r) {
      for (const MessageBoxButton& b : r.mButtons) ids.push_back(b.mId);
      return c.pressed;
    });
    Args args = {Text(0, "Title"), Text(1, "Question?"), Into(11, fx::SIGIL_INT, NUM)};
    for (ArgDesc& a : c.buttons) args.push_back(std::move(a));
    ASSERT_EQ(Run(CMD_MESSAGE_BOX, std::move(args)), 0);
    EXPECT_EQ(GetIntElement(NUM, 0), c.code);
    EXPECT_EQ(ids, c.ids);
  }
  // Default button, icon, caption and text as asked.
  MessageBoxRequest seen;
  PlatformSetMessageBoxResponder([&](const MessageBoxRequest& r) {
    seen = r;
    return ID_NO;
  });
  // Argument 18 set to 3 makes the third button the default, and argument 19 set to 4 picks the
  // error icon. The No answer, 2, is stored as 2.0 in a real.
  ASSERT_EQ(Run(CMD_MESSAGE_BOX, {Text(0, "Cap"), Text(1, "Body"), Flag(15), Num(18, 3), Num(19, 4),
                                  Into(11, fx::SIGIL_REAL, REAL)}),
            0);
  EXPECT_EQ(GetRealElement(REAL, 0), 2.0);
  EXPECT_EQ(seen.mCaption, "Cap");
  EXPECT_EQ(seen.mText, "Body");
  EXPECT_EQ(seen.mIcon, MB_ICON_ERROR);
  ASSERT_EQ(seen.mButtons.size(), 3u);
  EXPECT_TRUE(seen.mButtons[2].mDefault);
  EXPECT_FALSE(seen.mButtons[0].mDefault);
  // Id 20 shows nothing; an answer into a string is a type error.
  const size_t before = PlatformRecordedMessageBoxes().size();
  // Flag 20 shows no box, yet the command still returns 0.
  ASSERT_EQ(Run(CMD_MESSAGE_BOX, {Text(1, "x"), Flag(20)}), 0);
  EXPECT_EQ(PlatformRecordedMessageBoxes().size(), before);
  EXPECT_EQ(Run(CMD_MESSAGE_BOX, {Text(1, "x"), Into(11, fx::SIGIL_STRING, TEXT)}), -1);
  EXPECT_EQ(test::ReportedCodes(), (std::vector<uint32_t>{101140}));
}

// Flag 16 turns the box into a text dialog. Argument 9 is the starting text, 17 the length limit,
// 10 the string that gets the typed text, and 11 the answer code. The typed text is cut to 5
// bytes, and OK answers 1.
TEST_F(UtilityCommandsTest, InputDialogGivesTheTypedText) {
  TextDialogRequest seen;
  PlatformSetTextDialogResponder([&](const TextDialogRequest& r, std::string& text) {
    seen = r;
    text = "Alice the player";
    return ID_OK;
  });
  ASSERT_EQ(Run(CMD_MESSAGE_BOX, {Text(0, "Name"), Text(1, "Your name?"), Text(9, "Bob"), Flag(16), Num(17, 5),
                                  Into(10, fx::SIGIL_STRING, TEXT), Into(11, fx::SIGIL_INT, NUM)}),
            0);
  EXPECT_EQ(seen.mCaption, "Name");
  EXPECT_EQ(seen.mPrompt, "Your name?");
  EXPECT_EQ(seen.mText, "Bob");
  EXPECT_FALSE(seen.mComment);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "Alice");  // the limit of 5
  EXPECT_EQ(GetIntElement(NUM, 0), 1);
  // Nobody to answer: 2, the text unchanged, at once.
  PlatformSetTextDialogResponder(nullptr);
  ASSERT_EQ(Run(CMD_MESSAGE_BOX, {Flag(16), Into(10, fx::SIGIL_STRING, TEXT), Into(11, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "Alice");
  EXPECT_EQ(GetIntElement(NUM, 0), 2);
}

// Call 1 gives the version 502 into an int or a real, but a string target returns -1. Call 10201
// shows a comment dialog of at most 256 bytes, filled with the stored comment. OK stores the typed
// text and answers 1. Cancel answers 0 and keeps the old comment, which call 10205 reads back as
// "note 1". Unknown call 77 still returns 0.
TEST_F(UtilityCommandsTest, SystemCallVersionAndComment) {
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 1), Into(1, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 502);
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 1), Into(1, fx::SIGIL_REAL, REAL)}), 0);
  EXPECT_EQ(GetRealElement(REAL, 0), 502.0);
  int answer = ID_OK;
  std::vector<std::string> shown;
  PlatformSetTextDialogResponder([&](const TextDialogRequest& r, std::string& text) {
    EXPECT_TRUE(r.mComment);
    EXPECT_EQ(r.mCaption, SjisText("コメント編集"));
    EXPECT_EQ(r.mMaxLength, 256);
    shown.push_back(r.mText);
    text = "note " + std::to_string(shown.size());
    return answer;
  });
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 10201), Into(1, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 1);
  answer = ID_CANCEL;
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 10201), Into(1, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(GetIntElement(NUM, 0), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"", "note 1"}));
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 10205), Into(1, fx::SIGIL_STRING, TEXT)}), 0);
  EXPECT_STREQ(GetStringElement(TEXT, 0), "note 1");
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 77), Into(1, fx::SIGIL_INT, NUM)}), 0);
  EXPECT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 1), Into(1, fx::SIGIL_STRING, TEXT)}), -1);
}

// Call 51 appends argument 22's text as one line. The log's first write puts a single date block
// between separators before it, and later lines add no new block. Once the file is past 10 MB,
// each line is preceded by the warning text. In this case, the 2000-byte line is stored as 1023
// bytes.
TEST_F(UtilityCommandsTest, DebugLogHasOneDateBlockAndWarnsPastTenMegabytes) {
  SetStringElement(TEXT, 0, "first line");
  ASSERT_EQ(Run(CMD_SYSTEM_CALL, {Num(0, 51), Into(22, fx::SIGIL_STRING, TEXT)}), 0);
  AppendDebugLog("second");
  const std::string log = ReadText(mGame.Path() / "debuglog.txt");
  const std::string separator = "//----------------------------------------------------------------------------\n";
  const std::regex shape(separator + "//■" + R"(\d\d/\d\d/\d\d time=\d\d:\d\d:\d\d\n)" + separator +
                         "first line\nsecond\n");
  // The log is in CP932, so it is converted before matching against the UTF-8 pattern.
  EXPECT_TRUE(std::regex_match(Cp932ToUtf8(log), shape)) << log;
  // Grown past 10 MB: the warning before every later line.
  ASSERT_EQ(truncate((mGame.Path() / "debuglog.txt").c_str(), 11 * 1024 * 1024), 0);
  AppendDebugLog("third");
  AppendDebugLog(std::string(2000, 'z').c_str());
  // Skips the 11 MB of padding, so only the newly appended bytes are compared.
  const std::string grown = ReadText(mGame.Path() / "debuglog.txt").substr(11 * 1024 * 1024);
  const std::string warning = SjisText(
      "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
      "_ROUTE.TXT を削除していただくか、\n別の場所に待避させてください。");
  EXPECT_EQ(grown, warning + "third\n" + warning + std::string(1023, 'z') + "\n");
}

}  // namespace
