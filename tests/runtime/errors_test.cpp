/*
 * Tests the engine's error reporting: loading and looking up error texts from a binary table,
 * composing reports with or without a script location, the once-per-run error dialog with its
 * optional editor launch, and message boxes. Most tests build a table with WriteErrorTable, pass
 * it to ParseErrorTexts or LoadErrorTexts, trigger a report, then check the newest entry of the
 * report log, the location and ending globals, or the dialogs and launches the platform layer
 * recorded. LocatedTask installs a fake running task in the globals so the located forms have a
 * file and a line; it must outlive every report that should carry that location.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine_state.h"
#include "fixture/error_table.h"
#include "fixture/files.h"
#include "platform/error_dialog.h"
#include "platform/fs.h"
#include "platform/messagebox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "runtime/compiled_data.h"
#include "runtime/errors.h"
#include "runtime/slot_call.h"
#include "runtime/task.h"
#include "support/test_support.h"

namespace orv {
namespace {

using fixture::ErrorTextDesc;
using fixture::WriteErrorTable;

// Converts a UTF-8 literal with Utf8ToCp932, so expected Japanese texts compare byte for byte with
// the engine's texts.
std::string S(const char* utf8) { return Utf8ToCp932(utf8); }

// A running task of script 0 ("main.txt") at a command on line 12.
struct LocatedTask {
  TaskContext task;
  // Line table indexed by command; with g_CurrentCommand at 2 a located report reads lines[2],
  // which is 12.
  int32_t lines[3] = {10, 11, 12};
  explicit LocatedTask(std::string file = "main.txt") {
    // Script index 0 resolves through this one-entry list; an index past it drops the location.
    g_ScriptFileNames = {std::move(file)};
    task.mScriptIndex = 0;
    // The task points into this object's own array, so the object must stay put while
    // g_CurrentTask refers to it.
    task.mLineNumbers = lines;
    task.mCommandCount = 3;
    g_CurrentTask = &task;
    g_CurrentCommand = 2;
  }
  // Clearing the globals keeps later reports in other tests unlocated.
  ~LocatedTask() {
    g_CurrentTask = nullptr;
    g_ScriptFileNames.clear();
  }
};

// Newest entry of the report log; the EXPECT marks a test that reached here without any report.
const ErrorReportRecord& LastReport() {
  EXPECT_FALSE(GetErrorReportLog().empty());
  return GetErrorReportLog().back();
}

TEST(ErrorTexts, BuiltInTextsWinAndUnknownCodesGetTheInternalText) {
  // 100010 also has a built-in text, 123456 appears twice and 234567 has an empty text, so one
  // table covers precedence, duplicates and empty entries.
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{100010, "table text"},
                                                {123456, S("テーブルの文")},
                                                {234567, ""},
                                                {123456, "second entry of the same code"}})));
  EXPECT_EQ(S("メモリ不足です。"), LookupErrorText(100010));
  EXPECT_EQ(S("テーブルの文"), LookupErrorText(123456));  // first slot with the code
  // An empty text is still a found entry, distinct from the internal-error text given for an
  // unknown code.
  EXPECT_EQ(std::string(), LookupErrorText(234567));       // found, even if empty
  // 999999 is neither built in nor in the table; other tests compare against this text as the "not
  // found" result.
  EXPECT_EQ(S("[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"),
            LookupErrorText(999999));
  // Built-in texts keep their printf-style placeholders until a report formats them.
  EXPECT_EQ(S("[%s]ファイルが\n存在しません。"), LookupErrorText(104060));
  EXPECT_EQ(S("パックファイルを同時に扱えるのは %d 個までです。"), LookupErrorText(104130));
}

TEST(ErrorTexts, TableCountIsBoundedByTheSlotsAndTheFile) {
  std::vector<ErrorTextDesc> many;
  for (uint32_t i = 0; i < 300; ++i) many.push_back({200000 + i, "t" + std::to_string(i)});
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable(many)));
  // Only 256 slots exist, so of the 300 entries only codes 200000 to 200255 are kept.
  EXPECT_EQ(256, g_ErrorTableCount);
  EXPECT_EQ(std::string("t255"), LookupErrorText(200255));
  // 200256 was the 257th entry and was dropped, so it gets the internal text.
  EXPECT_EQ(LookupErrorText(999999), std::string(LookupErrorText(200256)));  // past the slots

  // A negative count in the header is taken as zero entries, and the parse still succeeds.
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{200001, "x"}}, -5)));
  EXPECT_EQ(0, g_ErrorTableCount);

  // A count beyond the entries present, a text without its zero byte, or a
  // short header: refused, and the table is left empty.
  std::vector<uint8_t> cut = WriteErrorTable({{200001, "abc"}});
  // Removing the last byte removes the zero byte that ends "abc".
  cut.pop_back();
  // The three refused inputs: a header count of 2 with one entry, the cut text, and 12 zero bytes
  // as a too-short header.
  for (const std::vector<uint8_t>& bad : {WriteErrorTable({{200001, "x"}}, 2), cut, std::vector<uint8_t>(12, 0)}) {
    // A good table is loaded before each bad one, so the checks prove that a refused parse empties
    // a table that was filled.
    ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{200001, "x"}})));
    EXPECT_EQ(-1, ParseErrorTexts(bad));
    EXPECT_EQ(0, g_ErrorTableCount);
    EXPECT_EQ(LookupErrorText(999999), std::string(LookupErrorText(200001)));
  }
}

TEST(ErrorTexts, LoadsTheTableFromTheGameFolder) {
  test::TempDir dir;
  PlatformSetGameFolder(dir.Str());
  // With an empty game folder the load fails, reports 104060 with the table's relative path, and
  // requests the end.
  EXPECT_EQ(-1, LoadErrorTexts());
  EXPECT_EQ(104060u, LastReport().mCode);
  EXPECT_EQ(S("[ovbin\\ove.obn]ファイルが\n存在しません。"), LastReport().mText);
  EXPECT_EQ(1, g_Ending.load());

  fixture::WriteFileBytes(dir.Path() / "ovbin" / "ove.obn", WriteErrorTable({{101300, "block %s"}}));
  // The platform caches folder listings; forgetting them makes the file just written visible to
  // the next load.
  PlatformForgetFolderListings();
  EXPECT_EQ(0, LoadErrorTexts());
  EXPECT_EQ(std::string("block %s"), LookupErrorText(101300));

  // A header count of 3 with one entry is refused with report 104010 rather than a missing-file
  // report.
  fixture::WriteFileBytes(dir.Path() / "ovbin" / "ove.obn", WriteErrorTable({{101300, "block %s"}}, 3));
  PlatformForgetFolderListings();
  EXPECT_EQ(-1, LoadErrorTexts());
  EXPECT_EQ(104010u, LastReport().mCode);
  // Resets the game folder so later tests do not resolve paths into the deleted temporary
  // directory.
  PlatformSetGameFolder("");
}

TEST(ErrorReports, FormattedAndLiteralForms) {
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{101000, "%s / %d / %%"}, {101001, "[%s][%s] %d%%"}})));
  ReportErrorF(104060, 1, "ovbin\\ovt.obn");
  EXPECT_EQ(S("[ovbin\\ovt.obn]ファイルが\n存在しません。"), LastReport().mText);
  // The unlocated forms leave mLocated false.
  EXPECT_FALSE(LastReport().mLocated);

  ReportErrorF(101000, 0, "cmd", 7);
  EXPECT_EQ("cmd / 7 / %", LastReport().mText);
  // Absent arguments give empty texts; extra ones are ignored.
  ReportErrorF(101001, 0, "only");
  // With "[%s][%s] %d%%" and one argument, both the second %s and the %d come out empty.
  EXPECT_EQ("[only][] %", LastReport().mText);
  ReportErrorF(101000, 0, "a", 1, "extra", 2);
  EXPECT_EQ("a / 1 / %", LastReport().mText);
  // Without arguments the text stays as written, "%%" aside.
  ReportError(101000, 0);
  EXPECT_EQ("%s / %d / %", LastReport().mText);
  // The allocation sites report 104030 with no file name.
  ReportErrorF(104030, 0);
  EXPECT_EQ(S("メモリ不足のため[]ファイルを\n読み込めませんでした。"), LastReport().mText);
}

TEST(ErrorReports, LocatedReportCarriesFileAndLine) {
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{101300, "%s"}})));
  // Without a running task the text is not framed, g_ErrorFile stays empty and g_ErrorLine is 1.
  ReportErrorAtLine(101300, 0);  // no task yet: no location
  EXPECT_EQ("%s", LastReport().mText);
  EXPECT_TRUE(g_ErrorFile.empty());
  EXPECT_EQ(1, g_ErrorLine);

  LocatedTask running;
  ReportErrorAtLineF(101300, 0, "IF");
  // The located form frames file name, line and message in headed sections; 12 comes from
  // LocatedTask.
  const std::string expected = S("[対象ファイル]\nmain.txt\n\n[場所]\n12 行目\n\n[内容]\n\nIF");
  EXPECT_EQ(expected, LastReport().mText);
  EXPECT_TRUE(LastReport().mLocated);
  EXPECT_EQ("main.txt", g_ErrorFile);
  // The location is also kept in the globals, matching the framed text.
  EXPECT_EQ(12, g_ErrorLine);
  // The unlocated forms clear the location.
  ReportErrorF(101300, 0, "x");
  EXPECT_EQ("x", LastReport().mText);
  EXPECT_TRUE(g_ErrorFile.empty());
}

TEST(ErrorReports, PercentInTheScriptFileNameIsLiteral) {
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{101300, "<%s>"}})));
  // A script file name made of format directives checks that the name is copied, not used as a
  // format.
  LocatedTask running("50%s%d%%.txt");
  ReportErrorAtLineF(101300, 0, "arg");
  EXPECT_NE(std::string::npos, LastReport().mText.find("\n50%s%d%%.txt\n"));
  EXPECT_NE(std::string::npos, LastReport().mText.find("<arg>"));
  ReportErrorAtLine(101300, 0);
  EXPECT_NE(std::string::npos, LastReport().mText.find("\n50%s%d%%.txt\n"));
  // With no arguments the table text "<%s>" stays as written even in the located frame.
  EXPECT_NE(std::string::npos, LastReport().mText.find("<%s>"));
}

TEST(ErrorReports, LocationOutsideTheScriptTablesIsLeftOut) {
  LocatedTask running;
  // Index 5 is past the one-entry script list, so the whole location is left out and the text is
  // plain.
  running.task.mScriptIndex = 5;  // beyond the script list
  ReportErrorAtLine(100010, 0);
  EXPECT_EQ(S("メモリ不足です。"), LastReport().mText);
  running.task.mScriptIndex = 0;
  // Command 3 equals mCommandCount: the file is kept and the line falls back to 1.
  g_CurrentCommand = 3;  // past the line table: the file, line 1
  ReportErrorAtLine(100010, 0);
  EXPECT_EQ(0u, LastReport().mText.find(S("[対象ファイル]\nmain.txt\n\n[場所]\n1 行目")));
}

// The composed texts are the caller's own: a later report, from this thread
// or another, composes into the shared one and must not change them.
TEST(ErrorReports, ComposedFormatsStayTheCallersAfterLaterReports) {
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{101300, "<%s>"}, {101301, "plain"}})));
  LocatedTask running;
  // The format forms return references; both are held across a later report to check they were not
  // overwritten.
  const std::string& located = FormatErrorAtLine(101300, 0);
  const std::string& plain = FormatError(101301, 0);
  // Formatting with end 0 does not request the end.
  EXPECT_EQ(0, g_Ending.load());
  ReportErrorF(100010, 0);
  EXPECT_EQ(S("[対象ファイル]\nmain.txt\n\n[場所]\n12 行目\n\n[内容]\n\n<%s>"), located);
  EXPECT_EQ("plain", plain);
  // FormatError with end 1 sets g_Ending, so the format forms carry the end request like the
  // report forms.
  EXPECT_EQ("plain", FormatError(101301, 1));
  EXPECT_EQ(1, g_Ending.load());
}

// A call through a slot nobody filled is the internal error of a command
// without a handler, with the end request, and gives the caller's failure.
TEST(ErrorReports, AnEmptySlotIsTheUnboundErrorNeverASuccess) {
  int32_t (*filled)(int32_t) = [](int32_t v) { return v + 1; };
  int32_t (*empty)(int32_t) = nullptr;
  void (*emptyNotice)(const char*) = nullptr;
  // A filled slot is called with the forwarded argument and its result returned, with no report.
  EXPECT_EQ(CallSlot(filled, -1, 41), 42);
  EXPECT_TRUE(GetErrorReportLog().empty());
  EXPECT_EQ(0, g_Ending.load());
  // An empty slot is not called; the caller's failure value -1 comes back.
  EXPECT_EQ(CallSlot(empty, -1, 41), -1);
  // A void slot takes no failure value, but still reports.
  CallSlot(emptyNotice, "x");
  ASSERT_EQ(2u, GetErrorReportLog().size());
  for (const ErrorReportRecord& r : GetErrorReportLog()) {
    EXPECT_EQ(900050u, r.mCode);
    EXPECT_EQ(1, r.mEnd);
  }
  EXPECT_EQ(1, g_Ending.load());
}

TEST(ErrorReports, TextsAreCutAt1023BytesOnACharacterBoundary) {
  // 1022 ASCII bytes followed by two two-byte characters, putting the first one at bytes 1022 and
  // 1023.
  std::string text(1022, 'a');
  text += S("あい");
  ASSERT_EQ(0, ParseErrorTexts(WriteErrorTable({{101300, text}, {101301, "%s"}})));
  ReportError(101300, 0);
  // Keeping 1023 bytes would split the first two-byte character, so the cut falls back to 1022
  // bytes.
  EXPECT_EQ(std::string(1022, 'a'), LastReport().mText);
  ReportErrorF(101301, 0, std::string(5000, 'b'));
  // Single-byte text is cut at exactly 1023 bytes.
  EXPECT_EQ(1023u, LastReport().mText.size());
}

TEST(ErrorReports, LibraryNoticeIsShownWhole) {
  g_DialogCaption = "License Information";
  ReportError(LICENSE_NOTICE_CODE, 1);
  const std::string& text = LastReport().mText;
  EXPECT_EQ(0u, text.find(S("■ライセンスについて")));
  for (const char* head : {"●Ogg", "●libpng", "●zlib"}) EXPECT_NE(std::string::npos, text.find(S(head))) << head;
  EXPECT_NE(std::string::npos, text.find("Jean-loup Gailly and Mark Adler"));
  EXPECT_NE(std::string::npos, text.find("Xiph.org Foundation"));
  EXPECT_NE(std::string::npos, text.find("PNG Reference Library License version 2"));
  // The notice is longer than the 1023-byte cap that applies to other reports.
  EXPECT_GT(text.size(), 1023u);
  ASSERT_EQ(1u, PlatformRecordedErrorDialogs().size());
  EXPECT_EQ("License Information", PlatformRecordedErrorDialogs()[0].mCaption);
}

TEST(ErrorDialog, ShownOncePerRunAndEndRequestsStillHold) {
  int asked = 0;
  // Counts how often the dialog is shown, and always answers exit.
  PlatformSetErrorDialogResponder([&](const ErrorDialog&) {
    ++asked;
    return IDC_ERROR_EXIT;
  });
  ReportErrorF(104060, 0, "a.txt");
  // Pressing exit on a report that did not ask for the end leaves g_Ending at 0.
  EXPECT_EQ(0, g_Ending.load());
  ReportErrorF(104060, 1, "b.txt");
  EXPECT_EQ(1, g_Ending.load());
  ReportError(100010, 0);  // an end without request leaves the end pending
  EXPECT_EQ(1, g_Ending.load());
  // Only the first report showed the dialog; the later ones were only logged.
  EXPECT_EQ(1, asked);
  ASSERT_EQ(1u, PlatformRecordedErrorDialogs().size());
  // The dialog text has each line break widened to CR LF.
  EXPECT_EQ(S("[a.txt]ファイルが\r\n存在しません。"), PlatformRecordedErrorDialogs()[0].mText);
  EXPECT_EQ(3u, GetErrorReportLog().size());
  EXPECT_EQ(1, g_ErrorDialogShown.load());
}

TEST(ErrorDialog, OutsideDebugModeOnlyExitIsThere) {
  LocatedTask running;
  ReportErrorAtLine(100010, 1);
  ASSERT_EQ(1u, PlatformRecordedErrorDialogs().size());
  ErrorDialog d = PlatformRecordedErrorDialogs()[0];
  EXPECT_EQ("ORVANE Debug Info.", d.mCaption);
  // Outside debug mode the dialog has no close box and no edit button, and exit is the default.
  EXPECT_FALSE(d.mHasCloseBox);
  EXPECT_EQ(nullptr, PlatformDialogButton(d, IDC_ERROR_EDIT));
  ASSERT_NE(nullptr, PlatformDialogButton(d, IDC_ERROR_EXIT));
  EXPECT_EQ(S("終了(&X)"), PlatformDialogButton(d, IDC_ERROR_EXIT)->mText);
  EXPECT_EQ(IDC_ERROR_EXIT, d.mDefaultButton);
  EXPECT_EQ(S("[対象ファイル]\r\nmain.txt\r\n\r\n[場所]\r\n12 行目\r\n\r\n[内容]\r\n\r\nメモリ不足です。"), d.mText);
}

TEST(ErrorDialog, DebugModeEditIsDisabledWithoutAFile) {
  // Debug mode is on, but the report has no location, so edit is present but disabled and exit
  // stays the default.
  g_DebugMode = 1;
  ReportError(100010, 1);
  ErrorDialog d = PlatformRecordedErrorDialogs().at(0);
  ASSERT_NE(nullptr, PlatformDialogButton(d, IDC_ERROR_EDIT));
  EXPECT_EQ(S("編集(&E)"), PlatformDialogButton(d, IDC_ERROR_EDIT)->mText);
  EXPECT_EQ(DIALOG_BUTTON_DISABLED, PlatformDialogButton(d, IDC_ERROR_EDIT)->mState);
  EXPECT_EQ(IDC_ERROR_EXIT, d.mDefaultButton);
}

TEST(ErrorDialog, EditStartsTheAssociatedEditorAtTheLineAndStaysOpen) {
  test::TempDir dir;
  PlatformSetGameFolder(dir.Str());
  // The editor is expected to get the full host path of main.txt inside the game folder, converted
  // like the texts.
  const std::string fullPath = Utf8ToCp932(PlatformHostPath("main.txt"));
  g_DebugMode = 1;
  std::string askedFor;
  // Records which document the association was asked for, and returns the editor program for it.
  PlatformSetFileAssociationResponder([&](const std::string& doc) {
    askedFor = doc;
    return std::string("/opt/editors/TeraPad.exe");
  });
  // Edit twice, then exit: each edit press launches the editor and the dialog asks again.
  std::vector<int> presses = {IDC_ERROR_EDIT, IDC_ERROR_EDIT, IDC_ERROR_EXIT};
  size_t next = 0;
  PlatformSetErrorDialogResponder([&](const ErrorDialog& d) {
    EXPECT_FALSE(d.mEnded);
    // A located report in debug mode makes edit the default button, and the dialog is not ended
    // between presses.
    EXPECT_EQ(IDC_ERROR_EDIT, d.mDefaultButton);
    return presses.at(next++);
  });
  LocatedTask running;
  ReportErrorAtLine(100010, 1);
  EXPECT_EQ(3u, next);
  EXPECT_EQ(fullPath, askedFor);
  ASSERT_EQ(2u, PlatformRecordedLaunches().size());
  EXPECT_EQ("/opt/editors/TeraPad.exe", PlatformRecordedLaunches()[0].mProgram);
  EXPECT_EQ(" /jl=12 " + fullPath, PlatformRecordedLaunches()[0].mParameters);
  PlatformSetGameFolder("");
}

TEST(ErrorDialog, EditorTableParameters) {
  test::TempDir dir;
  PlatformSetGameFolder(dir.Str());
  // A relative path with a backslash, resolved against the game folder.
  const std::string path = Utf8ToCp932(PlatformHostPath("s\\a.txt"));
  struct Case {
    const char* program;
    std::string params;
  } cases[] = {
      {"/x/SAKURA.EXE", " \"" + path + "\" -Y=7"},
      {"/x/apsaly.exe", " /j7 " + path},
      {"/x/MIW.exe", " \"" + path + "+7\""},
      {"/x/QXW32.exe", " -J7 \"" + path + "\""},
      {"/x/K2Editor.exe", " " + path + " /j7"},
      {"/x/gedit", " " + path},
      {"/x/TeraPad.exe ", " /jl=7 " + path},  // a trailing blank is dropped
  };
  // What the association responder returns; changing it per case changes which editor table entry
  // matches.
  std::string program;
  PlatformSetFileAssociationResponder([&](const std::string&) { return program; });
  for (const Case& c : cases) {
    program = c.program;
    size_t before = PlatformRecordedLaunches().size();
    // The parameters depend on the program's file name part; a name with no table entry, such as
    // gedit, gets only the path.
    LaunchEditor("s\\a.txt", 7);
    ASSERT_EQ(before + 1, PlatformRecordedLaunches().size()) << c.program;
    EXPECT_EQ(c.params, PlatformRecordedLaunches().back().mParameters) << c.program;
  }
  program.clear();  // no associated program: nothing starts
  LaunchEditor("s\\a.txt", 7);
  // The count still equals the number of cases, so the empty association started nothing.
  EXPECT_EQ(std::size(cases), PlatformRecordedLaunches().size());
  PlatformSetGameFolder("");
}

TEST(ErrorDialog, FileNamePart) {
  struct Case {
    std::string path;
    int32_t result;
    std::string name;
  } cases[] = {
      {"c:\\tools\\TeraPad.exe", 1, "TeraPad.exe"},
      {"/usr/bin/gedit", 1, "gedit"},
      {"a/b\\c", 1, "c"},
      {"noseparator", 0, ""},
      {"dir\\", 0, ""},
      {"", 0, ""},
      {S("dir\\表"), 1, S("表")},          // 表 ends with byte 0x5C
      {S("表示"), 0, ""},
      {S("x/表\\y"), 1, "y"},
  };
  // The result is 1 with the part after the last / or \, or 0 with an empty part when there is no
  // separator or nothing follows it; in "表示" the 0x5C of the first character is a second byte, not
  // a separator.
  for (const Case& c : cases) {
    // Starting from "stale" proves the output is overwritten even when the result is 0.
    std::string out = "stale";
    EXPECT_EQ(c.result, GetFileNamePart(out, c.path)) << c.path;
    EXPECT_EQ(c.name, out) << c.path;
  }
}

TEST(MessageBoxes, ShowMessageBoxFormatsAndCuts) {
  ShowMessageBox("caption", "%s has %d items", "list", 3);
  ShowMessageBox("c2", "%s", std::string(2000, 'z'));
  const auto& boxes = PlatformRecordedMessageBoxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ("caption", boxes[0].mCaption);
  EXPECT_EQ("list has 3 items", boxes[0].mText);
  // The box is system modal, not owned by the main window, and has a single OK button.
  EXPECT_TRUE(boxes[0].mSystemModal);
  EXPECT_FALSE(boxes[0].mOwnedByMainWindow);
  ASSERT_EQ(1u, boxes[0].mButtons.size());
  EXPECT_EQ(ID_OK, boxes[0].mButtons[0].mId);
  // Message-box text is cut at 1023 bytes, like error texts.
  EXPECT_EQ(1023u, boxes[1].mText.size());
}

}  // namespace
}  // namespace orv
