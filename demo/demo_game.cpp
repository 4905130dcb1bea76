#include "demo/demo_game.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixture/data.h"
#include "fixture/expr.h"
#include "fixture/files.h"
#include "fixture/movies.h"
#include "fixture/sounds.h"
#include "platform/text.h"
#include "runtime/command_table.h"

namespace orv::demo {

namespace {

using fixture::ArgDesc;
using fixture::ExprArg;
using fixture::IntExpr;
using fixture::RgbaImage;
using fixture::ScriptBuilder;
using fixture::TargetArg;
using fixture::TextExpr;

// ---- pictures ----

uint32_t Rgb(int r, int g, int b, int a = 255) {
  auto c = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

RgbaImage Blank(int32_t width, int32_t height) {
  RgbaImage image;
  image.mWidth = width;
  image.mHeight = height;
  image.mPixels.assign(static_cast<size_t>(width) * height, Rgb(0, 0, 0));
  return image;
}

void Paint(RgbaImage& image, const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  for (int32_t y = 0; y < image.mHeight; ++y)
    for (int32_t x = 0; x < image.mWidth; ++x) image.mPixels[static_cast<size_t>(y) * image.mWidth + x] = pixel(x, y);
}

// Distance from the centre of a size x size picture.
double Radius(int32_t x, int32_t y, int32_t size) {
  const double c = (size - 1) / 2.0;
  return std::hypot(x - c, y - c);
}

// ---- script ----

constexpr uint8_t ARG_NAME = 0;
constexpr uint8_t ARG_VISIBLE = 2;
constexpr uint8_t ARG_OPACITY = 3;
constexpr uint8_t ARG_X = 4;
constexpr uint8_t ARG_Y = 5;
constexpr uint8_t ARG_ORDER = 6;
constexpr uint8_t ARG_IMAGE = 33;
constexpr uint8_t ARG_BLEND = 41;

constexpr uint8_t OP_SET = 0;
constexpr uint8_t OP_ADD = 1;
constexpr uint8_t OP_SUB = 2;

constexpr int64_t BLEND_NORMAL_MODE = 0;
constexpr int64_t BLEND_ADD_MODE = 1;
constexpr int64_t BLEND_MULTIPLY_MODE = 3;
constexpr int64_t BLEND_SCREEN_MODE = 5;
constexpr int64_t BLEND_DIFFERENCE_MODE = 8;
constexpr int64_t BLEND_HARD_LIGHT_MODE = 14;

using fixture::Num;
using fixture::Str;

// A new layer of the main window's screen from a picture.
void NewLayer(ScriptBuilder& s, const std::string& name, int64_t order, const char* image, int64_t x, int64_t y,
              int64_t blend = BLEND_NORMAL_MODE, int64_t opacity = 256) {
  std::vector<ArgDesc> args = {Str(ARG_NAME, name), Num(ARG_ORDER, order), Str(ARG_IMAGE, image),
                               Num(ARG_X, x),        Num(ARG_Y, y),         Num(ARG_VISIBLE, 1),
                               Num(ARG_OPACITY, opacity)};
  if (blend != BLEND_NORMAL_MODE) args.push_back(Num(ARG_BLEND, blend));
  s.Command(CMD_LAYER_SET, std::move(args));
}

// One change of one layer: argument id, operator, value.
struct Change {
  uint8_t mId;
  uint8_t mOp;
  int64_t mValue;
};
void Set(ScriptBuilder& s, const std::string& name, std::initializer_list<Change> changes) {
  std::vector<ArgDesc> args = {Str(ARG_NAME, name)};
  for (const Change& c : changes) args.push_back(Num(c.mId, c.mValue, c.mOp));
  s.Command(CMD_LAYER_SET, std::move(args));
}

// The sparks' drift of scene 2, run by a task of its own.
void MoveSparks(ScriptBuilder& s) {
  Set(s, "spark1", {{ARG_X, OP_ADD, 3}, {ARG_Y, OP_ADD, 1}});
  Set(s, "spark2", {{ARG_X, OP_SUB, 2}, {ARG_Y, OP_ADD, 2}});
  Set(s, "spark3", {{ARG_X, OP_ADD, 1}, {ARG_Y, OP_SUB, 2}});
}

void WaitFrames(ScriptBuilder& s, int64_t frames) { s.Command(CMD_WAIT, {Num(0, frames)}); }

// variable := value.
void SetVar(ScriptBuilder& s, uint16_t variable, int64_t value) {
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_INT, variable)), ExprArg(1, IntExpr(value))});
}

// ---- sound ----

constexpr uint8_t SND_NAME = 0;
constexpr uint8_t SND_FILE = 3;
constexpr uint8_t SND_PLAY = 4;
constexpr uint8_t SND_FADE = 6;
constexpr uint8_t SND_LOOPS = 10;
constexpr uint8_t SND_PAN = 12;
constexpr uint8_t SND_VOLUME = 11;

void Sound(ScriptBuilder& s, std::vector<ArgDesc> args) { s.Command(CMD_SOUND_SET, std::move(args)); }

// A soft plucked note: a sine with a few overtones and a quick decay.
double Pluck(double hz, double t) {
  const double envelope = std::exp(-t * 5.0) * std::min(1.0, t * 400.0);
  return envelope * (std::sin(2 * M_PI * hz * t) + 0.3 * std::sin(4 * M_PI * hz * t) + 0.1 * std::sin(6 * M_PI * hz * t));
}

// frames times: the body, then one frame's wait.
void EveryFrame(ScriptBuilder& s, int64_t frames, const std::function<void()>& body) {
  const int loop = s.Command(CMD_LOOP, {Num(0, frames), TargetArg(1, 0)});
  body();
  WaitFrames(s, 1);
  const int end = s.Command(CMD_LOOP_END);
  s.SetTarget(loop, 1, static_cast<uint32_t>(end));
}

// ---- the player ----

using fixture::Expr;
using fixture::SIGIL_INT;

// if condition: body; end if.
void When(ScriptBuilder& s, std::vector<uint8_t> condition, const std::function<void()>& body) {
  const int open = s.Command(CMD_IF, {ExprArg(0, std::move(condition)), TargetArg(1, 0), TargetArg(2, 0)});
  body();
  const int end = s.Command(CMD_END_IF);
  s.SetTarget(open, 2, static_cast<uint32_t>(end));
}

// The hold counter of a KeyCode compared with a value.
Expr Counter(int64_t keyCode) { return std::move(Expr().Element(SIGIL_INT, HOLD_COUNTER_VAR, {keyCode})); }
std::vector<uint8_t> Held(int64_t keyCode) { return Counter(keyCode).Int(0).Gt(); }

// A wait where a player would click: it ends after frames, or at once when
// the left button or Enter goes down.
void WaitForClick(ScriptBuilder& s, int64_t frames) {
  const int loop = s.Command(CMD_LOOP, {Num(0, frames), TargetArg(1, 0)});
  WaitFrames(s, 1);
  When(s, Expr(Counter(KEY_LEFT_BUTTON)).Int(1).Eq().Then(Counter(KEY_ENTER).Int(1).Eq()).Or(),
       [&] { s.Command(CMD_LOOP_BREAK); });
  const int end = s.Command(CMD_LOOP_END);
  s.SetTarget(loop, 1, static_cast<uint32_t>(end));
}

// Looks whether a task runs (TASK_EXISTS_VAR := 1 or 0); the condition
// that it does, or with runs false that it does not.
std::vector<uint8_t> TaskRuns(ScriptBuilder& s, const char* task, bool runs = true) {
  s.Command(CMD_TASK_INFO, {Str(0, task), ExprArg(1, Expr().Ref(SIGIL_INT, TASK_EXISTS_VAR)), Num(2, 1)});
  return Expr().IntVar(TASK_EXISTS_VAR).Int(runs ? 1 : 0).Eq();
}

// A task ended when it runs (ending a missing task is an error).
void EndTaskIfRunning(ScriptBuilder& s, const char* task) {
  When(s, TaskRuns(s, task), [&] { s.Command(CMD_TASK_END, {Str(0, task)}); });
}

// A jump to a chosen scene: the scenes' task and the tasks a scene starts
// end, and the scenes' task starts anew at the scene's entry, with no loop
// or if levels left from where it was. A message being typed is cleared off
// its page: the message is reset and ends on a page code.
// The new scenes' task has a lower order key than the main task, so it runs
// later in this same pass: its set-up shows in the frame of the jump, and
// its first one-frame wait ends in the next frame, as when the scene follows
// the one before. (Asking for another pass here would run that pass with the
// wait already counting: the scene would move on within the frame of its
// set-up.)
void JumpToScene(ScriptBuilder& s, int scene) {
  When(s, TaskRuns(s, "message"), [&] {
    s.Command(CMD_TASK_END, {Str(0, "message")});
    s.Command(CMD_TEXT_SETTINGS, {Num(16, 1)});
    s.Command(CMD_TEXT_SETTINGS, {Num(12, 1)});
    s.Command(CMD_TEXT_END);
  });
  EndTaskIfRunning(s, "sparks");
  EndTaskIfRunning(s, SCENES_TASK);
  s.Command(CMD_TASK_START, {Str(0, SCENES_TASK), Str(34, "go_scene" + std::to_string(scene))});
}

// The player's hand, the main task's own loop while the scenes' task runs
// the scenes: once the mouse has moved, the highlight follows it (centred on
// the cursor); Escape ends the demo; a scene chosen from the menu starts.
void WritePlayerLoop(ScriptBuilder& s) {
  EveryFrame(s, -1, [&] {
    When(s, Held(KEY_MOUSE_MOVED_CODE), [&] {
      s.Command(CMD_LAYER_SET,
                {Str(ARG_NAME, "pointer"), Num(ARG_VISIBLE, 1),
                 ExprArg(ARG_X, Expr().IntVar(MOUSE_X_VAR).Int(POINTER_SIZE / 2).Sub()),
                 ExprArg(ARG_Y, Expr().IntVar(MOUSE_Y_VAR).Int(POINTER_SIZE / 2).Sub())});
    });
    When(s, Held(KEY_ESCAPE), [&] { s.Command(CMD_EXIT); });
    for (int scene = 1; scene <= DEMO_SCENES; ++scene) {
      When(s, Expr().IntVar(MENU_COMMAND_VAR).Int(scene).Eq(), [&] {
        SetVar(s, MENU_COMMAND_VAR, 0);
        JumpToScene(s, scene);
      });
    }
  });
}

// The "Scene" menu of the bar and the tray icon, which opens it too.
void WriteSceneMenu(ScriptBuilder& s) {
  auto item = [&](const std::string& path, const std::string& caption, int64_t key, int64_t id) {
    s.Command(CMD_MENU_ITEM, {Str(0, path), Str(1, caption), Num(2, key), Num(6, id)});
  };
  item("bar/", "bar", 1, 0);
  item("bar/scene/", "&Scene", 1, 0);
  for (int scene = 1; scene <= DEMO_SCENES; ++scene)
    item("bar/scene/" + std::to_string(scene), "Scene &" + std::to_string(scene), scene, scene);
  s.Command(CMD_WINDOW_SET, {Num(0, 0), Str(22, ":M0/bar/")});
  // A scene's set-up hides the message window, which may not exist yet:
  // the layer command then leaves it alone without a report.
  s.Command(CMD_SET_MISSING_CHECKS, {Num(2, 0)});
  s.Command(CMD_TRAY_ICON, {Num(0, 1), Str(1, "orvane demo"), Str(3, ":M0/bar/scene/")});
}

// The title plate and its position, which scene 3 loads.
void SaveTitle(ScriptBuilder& s) {
  s.Command(CMD_SAVE_WRITE, {Num(1, 1), ExprArg(2, fixture::Expr().Ref(fixture::SIGIL_INT, TITLE_X_VAR))});
  s.Command(CMD_SAVE_WRITE, {Str(0, "demo"), Num(1, 2), Str(3, "title")});
}

void ShowTitle(ScriptBuilder& s);

// Where a chosen scene starts, in the scenes' task started anew: scene 3,
// and scene 2 which leads into it, find the save that scene 1 leaves (the
// plate as scene 1 shows it), so that scene 3 loads it even when scene 1
// never ran; then each scene's own set-up makes the rest.
void WriteSceneEntries(ScriptBuilder& s) {
  for (int scene = 1; scene <= DEMO_SCENES; ++scene) {
    s.Label("go_scene" + std::to_string(scene));
    if (scene == 2 || scene == 3) {
      ShowTitle(s);
      SaveTitle(s);
    }
    s.Command(CMD_JUMP, {ExprArg(0, TextExpr("scene" + std::to_string(scene)), 3)});
  }
}

// Appends an integer's decimal digits to the message.
void SayNumber(ScriptBuilder& s, const Expr& value) {
  s.Command(CMD_TEXT_APPEND_VALUE, {ExprArg(0, value)});
}

// ---- the message window ----

constexpr uint8_t ARG_WIDTH = 7;
constexpr uint8_t ARG_HEIGHT = 8;

// Message settings (command 87) and text style (command 27) argument ids.
constexpr uint8_t MSG_LAYER = 0;
constexpr uint8_t MSG_DELAY = 10;
constexpr uint8_t MSG_LINE = 11;
constexpr uint8_t MSG_PAGE = 12;
constexpr uint8_t MSG_END_NEW_LINE = 17;
constexpr uint8_t MSG_END_NEW_PAGE = 18;
constexpr uint8_t MSG_END_CLICK = 19;
constexpr uint8_t STYLE_COLOR = 4;
constexpr uint8_t STYLE_SECOND_COLOR = 5;
constexpr uint8_t STYLE_GRADIENT = 6;
constexpr uint8_t STYLE_WIDTH = 9;
constexpr uint8_t STYLE_HEIGHT = 10;
constexpr uint8_t STYLE_BOLD = 11;

// Appends literal text (Shift-JIS from UTF-8) to the message.
void Say(ScriptBuilder& s, const char* utf8) {
  const std::string text = Utf8ToCp932(utf8);
  s.Command(CMD_TEXT_APPEND, {ExprArg(0, std::vector<uint8_t>(text.begin(), text.end()), 1)});
}

void MessageStyle(ScriptBuilder& s, int64_t color, int64_t second, int64_t gradient, int64_t bold) {
  s.Command(CMD_TEXT_STYLE_SET, {Num(STYLE_WIDTH, MESSAGE_CELL), Num(STYLE_HEIGHT, MESSAGE_CELL),
                                 Num(STYLE_COLOR, color), Num(STYLE_SECOND_COLOR, second),
                                 Num(STYLE_GRADIENT, gradient), Num(STYLE_BOLD, bold)});
}

// The panel at an opacity, and an empty text layer over it that the message
// types into, both shown.
void OpenMessageWindow(ScriptBuilder& s, int64_t order, int64_t panelOpacity) {
  NewLayer(s, "panel", order, PANEL_FILE, PANEL_X, PANEL_Y, BLEND_NORMAL_MODE, panelOpacity);
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "text"), Num(ARG_ORDER, order + 1), Str(ARG_IMAGE, ""), Num(ARG_X, TEXT_X),
                            Num(ARG_Y, TEXT_Y), Num(ARG_WIDTH, TEXT_WIDTH), Num(ARG_HEIGHT, TEXT_HEIGHT),
                            Num(ARG_VISIBLE, 1), Num(ARG_OPACITY, 256)});
  s.Command(CMD_TEXT_SETTINGS, {Str(MSG_LAYER, "text"), Num(MSG_DELAY, MESSAGE_DELAY), Num(MSG_END_NEW_LINE, 0),
                                Num(MSG_END_NEW_PAGE, 0), Num(MSG_END_CLICK, 0), Num(MSG_PAGE, 1)});
  MessageStyle(s, 0xFFFFFF, 0xB4C8FF, 1, 0);
}

// A page of two lines, typed out.
void TypeTwoLines(ScriptBuilder& s, const char* first, const char* second) {
  Say(s, first);
  s.Command(CMD_TEXT_SETTINGS, {Num(MSG_LINE, 1)});
  Say(s, second);
  s.Command(CMD_TEXT_END);
}

// The message task: a dark panel with a text layer over it, two pages typed
// out, the second with a line in a style of its own, then the page cleared,
// the panel hidden and the task ended. The pages end without a click code:
// the task pauses where a player would click, so the demo runs through by
// itself (a click while a page is typed shows the rest of it at once).
void WriteMessageTask(ScriptBuilder& s) {
  s.Label("message");
  OpenMessageWindow(s, 90, 208);
  TypeTwoLines(s, "朝の光が、夜の名残をゆっくりと溶かしていく。", "Dawn light melts what is left of the night.");
  WaitForClick(s, MESSAGE_PAUSE_FRAMES);

  s.Command(CMD_TEXT_SETTINGS, {Num(MSG_PAGE, 1)});
  Say(s, "やがて、新しい一日が始まる。");
  s.Command(CMD_TEXT_SETTINGS, {Num(MSG_LINE, 1)});
  MessageStyle(s, 0xFFD24A, 0xFF5A8C, 3, 1);
  Say(s, "A new day begins! It is ");
  // The time of day, as the clock shows it now: hours and two-digit minutes.
  SayNumber(s, Expr().Element(SIGIL_INT, TIME_VAR, {4}));
  Say(s, ":");
  SayNumber(s, Expr().Element(SIGIL_INT, TIME_VAR, {5}).Int(10).Div());
  SayNumber(s, Expr().Element(SIGIL_INT, TIME_VAR, {5}).Int(10).Mod());
  Say(s, ".");
  s.Command(CMD_TEXT_END);
  WaitForClick(s, MESSAGE_PAUSE_FRAMES);
  MessageStyle(s, 0xFFFFFF, 0xB4C8FF, 1, 0);
  s.Command(CMD_TEXT_SETTINGS, {Num(MSG_PAGE, 1)});
  s.Command(CMD_TEXT_END);
  Set(s, "panel", {{ARG_VISIBLE, OP_SET, 0}});
  s.Command(CMD_TASK_END);

  // Scene 4's page, over the panel in front of the blurred backdrop: typed
  // once, it stays until the last black covers it.
  s.Label("message4");
  OpenMessageWindow(s, 116, 160);
  TypeTwoLines(s, "夕暮れから夜明けへ、絵は描き変えられる。", "Wiped by a rule, blurred, turned, dissolved.");
  s.Command(CMD_TASK_END);
}

// ---- the character ----

// Command 12 (E-mote control) and the layer command's GPU argument ids.
constexpr uint8_t EMOTE_SMOOTH = 4;
constexpr uint8_t EMOTE_NAME = 15;
constexpr uint8_t EMOTE_PLAY = 16;  // 1 a motion, 2 a timeline
constexpr uint8_t EMOTE_TIME = 18;  // ms
constexpr uint8_t EMOTE_VARIABLE_NAMES = 20;
constexpr uint8_t EMOTE_VARIABLE_VALUES = 21;
constexpr uint8_t EMOTE_VARIABLE_COUNT = 22;
constexpr uint8_t ARG_GPU = 12;        // 1: the layer is drawn on the GPU
constexpr uint8_t ARG_OFFSCREEN = 13;  // 1: the layer receives the GPU's picture
// The head follows the mouse over this time rather than jumping.
constexpr int64_t LOOK_TURN_MS = 150;

// The character's layer (a GPU layer whose player draws into its texture)
// and the layer over it that shows the GPU's picture; the idle motion and
// the blink timeline start at once.
void ShowCharacter(ScriptBuilder& s) {
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, CHARA_LAYER), Num(ARG_ORDER, 86), Str(ARG_IMAGE, CHARA_FILE),
                            Num(ARG_X, CHARA_X), Num(ARG_Y, CHARA_Y), Num(ARG_VISIBLE, 1), Num(ARG_GPU, 1)});
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, GPU_LAYER), Num(ARG_ORDER, 87), Str(ARG_IMAGE, CLEAR_FILE),
                            Num(ARG_VISIBLE, 1), Num(ARG_OFFSCREEN, 1)});
  // Smooth sampling: a turning head keeps soft edges.
  s.Command(CMD_EMOTE_CONTROL, {Str(ARG_NAME, CHARA_LAYER), Num(EMOTE_SMOOTH, 1)});
  s.Command(CMD_EMOTE_CONTROL, {Str(ARG_NAME, CHARA_LAYER), Str(EMOTE_NAME, "idle"), Num(EMOTE_PLAY, 1)});
  s.Command(CMD_EMOTE_CONTROL, {Str(ARG_NAME, CHARA_LAYER), Str(EMOTE_NAME, "blink"), Num(EMOTE_PLAY, 2)});
}

// "look" := the mouse's x less the character's, sent to the player (the
// figure holds it within its range).
void LookAtMouse(ScriptBuilder& s) {
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_REAL, LOOK_VALUE_VAR)),
                         ExprArg(1, Expr().IntVar(MOUSE_X_VAR).Int(CHARA_X).Sub(), 1)});
  s.Command(CMD_EMOTE_CONTROL,
            {Str(ARG_NAME, CHARA_LAYER), ExprArg(EMOTE_VARIABLE_NAMES, Expr().Ref(fixture::SIGIL_STRING, LOOK_NAME_VAR)),
             ExprArg(EMOTE_VARIABLE_VALUES, Expr().Ref(fixture::SIGIL_REAL, LOOK_VALUE_VAR)),
             Num(EMOTE_VARIABLE_COUNT, 1), Num(EMOTE_TIME, LOOK_TURN_MS)});
}

// ---- processed pictures ----

// Command 2 (layer processing) argument ids.
constexpr uint8_t PROC_SOURCE = 0;
constexpr uint8_t PROC_DEST = 1;
constexpr uint8_t PROC_SECOND = 2;
constexpr uint8_t PROC_THIRD = 3;
constexpr uint8_t PROC_VALUE = 9;
constexpr uint8_t PROC_VALUE2 = 10;
constexpr uint8_t PROC_TEXT = 11;
constexpr uint8_t PROC_X0 = 12;
constexpr uint8_t PROC_Y0 = 13;
constexpr uint8_t PROC_X1 = 14;
constexpr uint8_t PROC_Y1 = 15;
constexpr uint8_t PROC_ROTATE = 33;
constexpr uint8_t PROC_SEPIA = 37;
constexpr uint8_t PROC_RULE = 41;
constexpr uint8_t PROC_MOSAIC = 50;
constexpr uint8_t PROC_BLUR = 54;
constexpr uint8_t PROC_FILL_ALPHA = 63;
constexpr uint8_t PROC_FONT_SLOT = 66;
constexpr uint8_t PROC_DRAW_TEXT = 67;
constexpr uint8_t PROC_COPY = 69;
// Command 27 (text style) argument ids beyond those of the message style.
constexpr uint8_t STYLE_SLOT = 0;
constexpr uint8_t STYLE_BACKGROUND = 8;

ArgDesc VarArg(uint8_t id, uint16_t variable) {
  return ExprArg(id, fixture::VarExpr(fixture::SIGIL_INT, variable), 1);
}

// variable += step.
void AddTo(ScriptBuilder& s, uint16_t variable, int64_t step) {
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_INT, variable)),
                         ExprArg(1, fixture::Expr().Var(fixture::SIGIL_INT, variable).Int(step).Add().Data())});
}

// A layer that only feeds the processing: loaded, never shown.
void HiddenLayer(ScriptBuilder& s, const std::string& name, const char* image) {
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, name), Num(ARG_ORDER, 1), Str(ARG_IMAGE, image), Num(ARG_VISIBLE, 0)});
}

// The caption "orvane": a transparent strip cut from the dusk picture, the
// word drawn twice with font slot 1 (blending over what is there): first
// with an outline edge in a dark colour, then plainly in a light one.
void WriteCaption(ScriptBuilder& s) {
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "dusk_in"), Str(PROC_DEST, "caption"), Num(PROC_COPY, 1),
                                Num(PROC_X0, 0), Num(PROC_Y0, 0), Num(PROC_X1, CAPTION_WIDTH - 1),
                                Num(PROC_Y1, CAPTION_HEIGHT - 1)});
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "caption"), Num(PROC_FILL_ALPHA, 1), Num(PROC_VALUE, 0)});
  s.Command(CMD_TEXT_STYLE_SET, {Num(STYLE_SLOT, 1), Num(STYLE_BACKGROUND, 1), Num(STYLE_GRADIENT, 0),
                                 Num(STYLE_WIDTH, CAPTION_CELL), Num(STYLE_HEIGHT, CAPTION_CELL), Num(STYLE_BOLD, 1)});
  for (const auto& [color, edge] : {std::pair<int64_t, int64_t>{0x1A1030, 2}, {0xFFE6A0, 0}}) {
    s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "caption"), Num(PROC_FONT_SLOT, 1), Num(PROC_DRAW_TEXT, 1),
                                  Str(PROC_TEXT, "orvane"), Num(PROC_VALUE, color), Num(PROC_VALUE2, edge),
                                  Num(PROC_X0, 6), Num(PROC_Y0, 6)});
  }
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "caption"), Num(ARG_ORDER, 130), Num(ARG_X, CAPTION_X),
                            Num(ARG_Y, CAPTION_Y), Num(ARG_VISIBLE, 1)});
}

// The title plate's words, drawn into its layer with font slot 2, so that
// the plate the save file keeps and gives back shows them.
void WriteTitle(ScriptBuilder& s) {
  s.Command(CMD_TEXT_STYLE_SET, {Num(STYLE_SLOT, 2), Num(STYLE_BACKGROUND, 1), Num(STYLE_GRADIENT, 0),
                                 Num(STYLE_WIDTH, TITLE_CELL), Num(STYLE_HEIGHT, TITLE_CELL), Num(STYLE_BOLD, 1)});
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "title"), Num(PROC_FONT_SLOT, 2), Num(PROC_DRAW_TEXT, 1),
                                Str(PROC_TEXT, TITLE_TEXT), Num(PROC_VALUE, TITLE_TEXT_COLOR), Num(PROC_VALUE2, 0),
                                Num(PROC_X0, TITLE_TEXT_X), Num(PROC_Y0, TITLE_TEXT_Y)});
}

// Every layer a scene brings. Each scene's set-up deletes them all and makes
// anew those it shows, so that it starts the same whichever scene ran
// before; the message window, whose text layer the message settings name,
// is only hidden.
const char* const SCENE_LAYERS[] = {
    "dusk", "dawn", "band", "orb", "glow", "spark1", "spark2", "spark3", "ring", "title", "flame", CHARA_LAYER,
    GPU_LAYER, "black", "curtain", "dusk_in", "dawn_in", "rule", "emblem_in", "view", "flash", "backdrop", "emblem",
    "caption", "mosaic", "black2", SHOT_LAYER};

// The title plate as scene 1 shows it: lettered, opaque, in its place.
void ShowTitle(ScriptBuilder& s) {
  NewLayer(s, "title", 80, TITLE_FILE, TITLE_X, TITLE_Y);
  WriteTitle(s);
  SetVar(s, TITLE_X_VAR, TITLE_X);
}

// The music from its start at full volume, fading in over fadeMs (the load
// first ends a play still going on).
void StartMusic(ScriptBuilder& s, int64_t fadeMs) {
  Sound(s, {Str(SND_NAME, "bgm"), Str(SND_FILE, MUSIC_FILE), Num(SND_LOOPS, 0), Num(SND_VOLUME, 256),
            Num(SND_PLAY, 1), Num(SND_FADE, fadeMs)});
  SetVar(s, MUSIC_ENDING_VAR, 0);
}

// What every scene's set-up does first: the scene counted, the layers of
// all scenes gone, the message window hidden, the counters at their start
// and the sound as the scene starts it (the music goes on unless the last
// scene has faded it out; the whoosh belongs to scene 2 only).
void BeginScene(ScriptBuilder& s, int scene) {
  SetVar(s, SCENE_VAR, scene);
  AddTo(s, SCENE_STARTS_VAR, 1);
  for (const char* name : SCENE_LAYERS) s.Command(CMD_LAYER_DELETE, {Str(ARG_NAME, name)});
  Set(s, "panel", {{ARG_VISIBLE, OP_SET, 0}});
  Set(s, "text", {{ARG_VISIBLE, OP_SET, 0}});
  SetVar(s, WIPE_VAR, 0);
  SetVar(s, ANGLE_VAR, 0);
  SetVar(s, CELL_VAR, 1);
  SetVar(s, FLAME_TICK_VAR, 0);
  SetVar(s, WHOOSH_PAN_VAR, WHOOSH_PAN_START);
  if (scene == 1) {
    StartMusic(s, MUSIC_FADE_IN_MS);
  } else {
    When(s, Expr().IntVar(MUSIC_ENDING_VAR).Int(1).Eq(), [&] { StartMusic(s, MUSIC_RESUME_MS); });
  }
  if (scene != 2) Sound(s, {Str(SND_NAME, "whoosh"), Num(SND_PLAY, 0), Num(SND_FADE, WHOOSH_STOP_MS)});
}

// The curtain over everything, at an opacity.
void Curtain(ScriptBuilder& s, int64_t opacity) {
  NewLayer(s, "curtain", CURTAIN_ORDER, BLACK_FILE, 0, 0, BLEND_NORMAL_MODE, opacity);
}

// Scene 4: processed pictures, fading in from black. A sepia flashback of
// the dusk fades away while a rule-mask transition wipes the dusk into the
// dawn along a diagonal grey ramp; an emblem turns; the message panel, with
// a page of text, stands over a blurred copy of the dawn behind it with the
// caption; then the dawn dissolves into ever larger mosaic cells as a last
// black falls.
void WriteProcessedScene(ScriptBuilder& s) {
  s.Label("scene4");
  BeginScene(s, 4);
  HiddenLayer(s, "dusk_in", DUSK_FILE);
  HiddenLayer(s, "dawn_in", DAWN_FILE);
  HiddenLayer(s, "rule", RULE_FILE);
  HiddenLayer(s, "emblem_in", ORB_FILE);
  NewLayer(s, "view", 110, DUSK_FILE, 0, 0);
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "dusk_in"), Str(PROC_DEST, "flash"), Num(PROC_SEPIA, 1)});
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "flash"), Num(ARG_ORDER, 112), Num(ARG_VISIBLE, 1)});
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "dawn_in"), Str(PROC_DEST, "backdrop"), Num(PROC_BLUR, 1),
                                Num(PROC_VALUE, 6), Num(PROC_X0, PANEL_X), Num(PROC_Y0, PANEL_Y),
                                Num(PROC_X1, PANEL_X + PANEL_WIDTH - 1), Num(PROC_Y1, PANEL_Y + PANEL_HEIGHT - 1)});
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "backdrop"), Num(ARG_ORDER, 114), Num(ARG_X, PANEL_X),
                            Num(ARG_Y, PANEL_Y), Num(ARG_VISIBLE, 1)});
  NewLayer(s, "emblem", 120, ORB_FILE, EMBLEM_X, EMBLEM_Y);
  WriteCaption(s);
  NewLayer(s, "mosaic", 118, DAWN_FILE, 0, 0, BLEND_NORMAL_MODE, 0);
  NewLayer(s, "black2", 200, BLACK_FILE, 0, 0, BLEND_NORMAL_MODE, 0);
  Curtain(s, 256);
  s.Command(CMD_TASK_START, {Str(0, "message"), Str(34, "message4")});
  WaitFrames(s, 1);

  auto wipeFrame = [&] {
    AddTo(s, WIPE_VAR, WIPE_STEP);
    AddTo(s, ANGLE_VAR, EMBLEM_STEP);
    s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "dusk_in"), Str(PROC_DEST, "dawn_in"), Str(PROC_SECOND, "rule"),
                                  Str(PROC_THIRD, "view"), Num(PROC_RULE, 1), VarArg(PROC_VALUE, WIPE_VAR),
                                  Num(PROC_VALUE2, 48), Num(PROC_X0, 0), Num(PROC_Y0, 0)});
    s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "emblem_in"), Str(PROC_DEST, "emblem"), Num(PROC_ROTATE, 1),
                                  VarArg(PROC_VALUE, ANGLE_VAR)});
    Set(s, "flash", {{ARG_OPACITY, OP_SUB, 4}});
  };
  EveryFrame(s, CURTAIN_FRAMES, [&] {
    wipeFrame();
    Set(s, "curtain", {{ARG_OPACITY, OP_SUB, CURTAIN_STEP}});
  });
  EveryFrame(s, SCENE4_WIPE_FRAMES - CURTAIN_FRAMES, wipeFrame);
  // A screenshot of the last scene once the wipe is done, kept in the save
  // folder: the screen's folder, composed by the copy, into a hidden leaf
  // that the image save can name. The folder is made first: a player who
  // chose this scene before scene 1 saved has none yet.
  s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, SCREEN_FOLDER), Str(PROC_DEST, SHOT_LAYER), Num(PROC_COPY, 1)});
  Set(s, SHOT_LAYER, {{ARG_VISIBLE, OP_SET, 0}});
  s.Command(CMD_FILE_OPERATION, {Str(2, SHOT_FOLDER), Num(3, 1)});
  s.Command(CMD_FILE_OPERATION, {Str(0, SHOT_FILE), Str(10, SHOT_LAYER), Num(13, 1)});
  auto turnEmblem = [&] {
    AddTo(s, ANGLE_VAR, EMBLEM_STEP);
    s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "emblem_in"), Str(PROC_DEST, "emblem"), Num(PROC_ROTATE, 1),
                                  VarArg(PROC_VALUE, ANGLE_VAR)});
  };
  EveryFrame(s, SCENE4_HOLD_FRAMES, turnEmblem);
  Sound(s, {Str(SND_NAME, "bgm"), Num(SND_PLAY, 0), Num(SND_FADE, MUSIC_FADE_OUT_MS)});
  SetVar(s, MUSIC_ENDING_VAR, 1);
  EveryFrame(s, SCENE4_MOSAIC_FRAMES, [&] {
    turnEmblem();
    // The cells grow by one every MOSAIC_CELL_FRAMES frames.
    AddTo(s, CELL_VAR, 1);
    s.Command(CMD_LAYER_PROCESS, {Str(PROC_SOURCE, "dawn_in"), Str(PROC_DEST, "mosaic"), Num(PROC_MOSAIC, 1),
                                  ExprArg(PROC_VALUE, Expr().IntVar(CELL_VAR).Int(MOSAIC_CELL_FRAMES).Div().Int(1).Add(), 1)});
    Set(s, "mosaic", {{ARG_OPACITY, OP_ADD, 256 / SCENE4_MOSAIC_FRAMES * 2}});
    Set(s, "black2", {{ARG_OPACITY, OP_ADD, 256 / SCENE4_MOSAIC_FRAMES}});
  });
}

// The opening movie over the whole game area, until it ends or a click;
// Escape ends the demo here too.
void PlayOpening(ScriptBuilder& s) {
  s.Command(CMD_MOVIE_PLAY, {Str(0, OPENING_MOVIE), Num(1, 1)});
  const int loop = s.Command(CMD_LOOP, {Num(0, -1), TargetArg(1, 0)});
  WaitFrames(s, 1);
  s.Command(CMD_MOVIE_INFO, {Num(0, 1), ExprArg(7, Expr().Ref(SIGIL_INT, OPENING_PLAYING_VAR))});
  When(s, Expr(Counter(KEY_LEFT_BUTTON)).Int(1).Eq().Then(Expr().IntVar(OPENING_PLAYING_VAR).Int(0).Eq()).Or(),
       [&] { s.Command(CMD_LOOP_BREAK); });
  When(s, Held(KEY_ESCAPE), [&] {
    s.Command(CMD_MOVIE_STOP);
    s.Command(CMD_EXIT);
  });
  const int end = s.Command(CMD_LOOP_END);
  s.SetTarget(loop, 1, static_cast<uint32_t>(end));
  s.Command(CMD_MOVIE_STOP);
}

// Scene 1's layers as they stand after its frame n (from 1), the glow at
// opacity glowOpacity; scene 2 starts from them as scene 1 ends.
void DuskLayers(ScriptBuilder& s, int64_t frame, int64_t glowOpacity) {
  NewLayer(s, "dusk", 10, DUSK_FILE, 0, 0);
  NewLayer(s, "band", 30, BAND_FILE, BAND_X, BAND_Y, BLEND_MULTIPLY_MODE);
  NewLayer(s, "orb", 40, ORB_FILE, ORB_START_X + (frame - 1) * ORB_STEP_X, ORB_Y);
  NewLayer(s, "glow", 50, GLOW_FILE, GLOW_X, GLOW_Y, BLEND_ADD_MODE, glowOpacity);
  ShowTitle(s);
}

void WriteScenes(ScriptBuilder& s, bool askName, bool opening) {
  s.Label("SYSTEM_START");
  s.Command(CMD_FRAME_RATE, {Num(0, FRAME_RATE)});
  WriteSceneMenu(s);
  NewLayer(s, "pointer", 99, POINTER_FILE, 0, 0);
  Set(s, "pointer", {{ARG_VISIBLE, OP_SET, 0}});
  if (opening) PlayOpening(s);
  // Another task pass in this frame: the scenes' task starts at once.
  s.Command(CMD_TASK_START, {Str(0, SCENES_TASK), Str(34, "scene1"), Num(37, 1)});
  WritePlayerLoop(s);

  // Scene 1: dusk. An orb crosses the sky over a band that darkens what lies
  // under it, while a glow brightens into view; the music fades in.
  s.Label("scene1");
  BeginScene(s, 1);
  DuskLayers(s, 1, 0);
  WaitFrames(s, 1);
  EveryFrame(s, SCENE1_FRAMES - 1, [&] {
    Set(s, "orb", {{ARG_X, OP_ADD, ORB_STEP_X}});
    Set(s, "glow", {{ARG_OPACITY, OP_ADD, GLOW_OPACITY_STEP}});
  });

  // The title plate and its position are saved as scene 1 ends.
  SaveTitle(s);

  // Scene 2: dawn comes up over the dusk; sparks drift by (moved by a task
  // of their own), lightening what they cross, and a ring sweeps over
  // inverting it; the orb sinks away, and it, the glow and the title fade
  // out to nothing.
  s.Label("scene2");
  BeginScene(s, 2);
  DuskLayers(s, SCENE1_FRAMES, std::min(256, (SCENE1_FRAMES - 1) * GLOW_OPACITY_STEP));
  NewLayer(s, "dawn", 20, DAWN_FILE, 0, 0, BLEND_NORMAL_MODE, 0);
  NewLayer(s, "spark1", 60, SPARK_FILE, 40, 40, BLEND_SCREEN_MODE);
  NewLayer(s, "spark2", 61, SPARK_FILE, 560, 60, BLEND_SCREEN_MODE);
  NewLayer(s, "spark3", 62, SPARK_FILE, 300, 400, BLEND_SCREEN_MODE);
  NewLayer(s, "ring", 70, RING_FILE, RING_START_X, RING_Y, BLEND_DIFFERENCE_MODE);
  s.Command(CMD_TASK_START, {Str(0, "sparks"), Str(34, "sparks")});
  s.Command(CMD_TASK_START, {Str(0, "message"), Str(34, "message")});
  // The whoosh crosses from left to right while the ring sweeps over: its
  // pan steps up every frame through a variable.
  Sound(s, {Str(SND_NAME, "whoosh"), Str(SND_FILE, WHOOSH_FILE), Num(SND_LOOPS, 1), Num(SND_PAN, WHOOSH_PAN_START),
            Num(SND_VOLUME, 256), Num(SND_PLAY, 1)});
  WaitFrames(s, 1);
  EveryFrame(s, SCENE2_FRAMES, [&] {
    s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_INT, WHOOSH_PAN_VAR), 1, OP_ADD),
                           ExprArg(1, IntExpr(WHOOSH_PAN_STEP), 1)});
    Sound(s, {Str(SND_NAME, "whoosh"), ExprArg(SND_PAN, fixture::VarExpr(fixture::SIGIL_INT, WHOOSH_PAN_VAR), 1)});
    Set(s, "dawn", {{ARG_OPACITY, OP_ADD, 256 / SCENE2_FRAMES}});
    Set(s, "orb", {{ARG_Y, OP_ADD, 1}, {ARG_OPACITY, OP_SUB, 256 / SCENE2_FRAMES}});
    Set(s, "glow", {{ARG_OPACITY, OP_SUB, 256 / SCENE2_FRAMES}});
    Set(s, "title", {{ARG_OPACITY, OP_SUB, 256 / SCENE2_FRAMES}});
    Set(s, "ring", {{ARG_X, OP_ADD, RING_STEP}});
  });
  // The scene lasts until its message window is done, then the curtain
  // rises.
  {
    const int loop = s.Command(CMD_LOOP, {Num(0, -1), TargetArg(1, 0)});
    WaitFrames(s, 1);
    When(s, TaskRuns(s, "message", false), [&] { s.Command(CMD_LOOP_BREAK); });
    const int end = s.Command(CMD_LOOP_END);
    s.SetTarget(loop, 1, static_cast<uint32_t>(end));
  }
  s.Command(CMD_TASK_END, {Str(0, "sparks")});
  Curtain(s, 0);
  EveryFrame(s, CURTAIN_FRAMES, [&] { Set(s, "curtain", {{ARG_OPACITY, OP_ADD, CURTAIN_STEP}}); });
  SetVar(s, TITLE_X_VAR, 0);

  // Scene 3, fading in from black: the band turns to hard light over the
  // dawn, the title plate comes back from the save file, the ring returns,
  // a flame flickers and the character stands on the band; then everything
  // fades to black.
  s.Label("scene3");
  BeginScene(s, 3);
  NewLayer(s, "dusk", 10, DUSK_FILE, 0, 0);
  NewLayer(s, "dawn", 20, DAWN_FILE, 0, 0);
  NewLayer(s, "band", 30, BAND_FILE, BAND_X, BAND_Y, BLEND_HARD_LIGHT_MODE);
  NewLayer(s, "ring", 70, RING_FILE, RING_START_X + SCENE2_FRAMES * RING_STEP, RING_Y, BLEND_DIFFERENCE_MODE);
  // The title comes back as it was saved, placed where the loaded variable
  // says.
  NewLayer(s, "title", 80, TITLE_FILE, 0, TITLE_Y);
  s.Command(CMD_SAVE_LOAD, {Str(0, "demo"), Num(1, 1), ExprArg(2, fixture::Expr().Ref(fixture::SIGIL_INT, TITLE_X_VAR))});
  s.Command(CMD_SAVE_LOAD, {Str(0, "demo"), Num(1, 2), Str(3, "title")});
  s.Command(CMD_LAYER_SET, {Str(ARG_NAME, "title"), ExprArg(ARG_X, fixture::VarExpr(fixture::SIGIL_INT, TITLE_X_VAR)),
                            Num(ARG_Y, TITLE_Y), Num(ARG_ORDER, 80)});
  NewLayer(s, "black", 100, BLACK_FILE, 0, 0, BLEND_NORMAL_MODE, 0);
  // A flame flickers by the band, played from its frame set.
  NewLayer(s, "flame", 85, "", FLAME_X, FLAME_Y);
  s.Command(CMD_FRAMESET_LOAD, {Str(0, "flame"), Str(2, FLAME_FILE), Num(3, 0)});
  ShowCharacter(s);
  Curtain(s, 256);
  WaitFrames(s, 1);
  auto sceneThreeFrame = [&](int64_t blackStep) {
    When(s, Held(KEY_MOUSE_MOVED_CODE), [&] { LookAtMouse(s); });
    AddTo(s, FLAME_TICK_VAR, 1);
    // The frame set was read once above: a new picture is decoded only when
    // the flame moves on to its next frame.
    When(s, Expr().IntVar(FLAME_TICK_VAR).Int(FLAME_FRAME_TICKS).Mod().Int(0).Eq(), [&] {
      s.Command(CMD_FRAMESET_LOAD,
                {Str(0, "flame"), ExprArg(3, fixture::Expr()
                                                  .Var(fixture::SIGIL_INT, FLAME_TICK_VAR)
                                                  .Int(FLAME_FRAME_TICKS)
                                                  .Div()
                                                  .Int(FLAME_FRAMES)
                                                  .Mod()
                                                  .Data(), 1)});
    });
    if (blackStep != 0) Set(s, "black", {{ARG_OPACITY, OP_ADD, blackStep}});
    Set(s, "ring", {{ARG_X, OP_SUB, 2}});
  };
  EveryFrame(s, CURTAIN_FRAMES, [&] {
    sceneThreeFrame(0);
    Set(s, "curtain", {{ARG_OPACITY, OP_SUB, CURTAIN_STEP}});
  });
  EveryFrame(s, SCENE3_HOLD_FRAMES - CURTAIN_FRAMES, [&] { sceneThreeFrame(0); });
  EveryFrame(s, 256 / BLACK_STEP, [&] { sceneThreeFrame(BLACK_STEP); });
  // Under the black the character goes, and its player with it, as scene
  // 4 starts.
  WriteProcessedScene(s);
  WaitFrames(s, SCENE4_END_FRAMES);
  // The player's name, asked only when the demo was made to ask; a line
  // for the debug log either way.
  auto into = [](uint8_t id, char sigil, uint16_t var) { return ExprArg(id, fixture::Expr().Ref(sigil, var)); };
  if (askName) {
    s.Command(CMD_MESSAGE_BOX, {Str(0, "orvane demo"), Str(1, "Your name?"), Str(9, "Player"), Num(16, 1),
                                Num(17, 32), into(10, fixture::SIGIL_STRING, NAME_VAR),
                                into(11, fixture::SIGIL_INT, ANSWER_VAR)});
  }
  s.Command(CMD_ASSIGN, {ExprArg(0, fixture::VarExpr(fixture::SIGIL_STRING, LOG_LINE_VAR)),
                         ExprArg(1, fixture::Expr().Text(DEBUG_LOG_LINE).Var(fixture::SIGIL_STRING, NAME_VAR).Add().Data(), 3)});
  s.Command(CMD_SYSTEM_CALL, {Num(0, 51), into(22, fixture::SIGIL_STRING, LOG_LINE_VAR)});
  s.Command(CMD_EXIT);

  // The sparks' task: a move every frame until scene 2 ends it.
  s.Label("sparks");
  EveryFrame(s, -1, [&] { MoveSparks(s); });

  WriteMessageTask(s);
  WriteSceneEntries(s);
}

}  // namespace

RgbaImage DuskBackground() {
  RgbaImage image = Blank(GAME_WIDTH, GAME_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    const int t = y * 255 / (GAME_HEIGHT - 1);
    // A few fixed stars in the upper sky.
    const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
    if (y < 260 && h % 1499 == 0) return Rgb(210, 210, 230);
    return Rgb(18 + t * 70 / 255, 14 + t * 36 / 255, 72 + (255 - t) * 80 / 255);
  });
  return image;
}

RgbaImage DawnBackground() {
  RgbaImage image = Blank(GAME_WIDTH, GAME_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    const int t = y * 255 / (GAME_HEIGHT - 1);
    const double sun = std::hypot(x - 470.0, y - 300.0);
    if (sun < 70) return Rgb(255, 236, 170);
    const int halo = sun < 160 ? static_cast<int>((160 - sun) * 0.5) : 0;
    return Rgb(120 + t * 120 / 255 + halo, 150 + t * 40 / 255 + halo, 215 - t * 90 / 255);
  });
  return image;
}

RgbaImage Orb() {
  RgbaImage image = Blank(ORB_SIZE, ORB_SIZE);
  Paint(image, [](int32_t x, int32_t y) {
    const double r = Radius(x, y, ORB_SIZE);
    const double outer = ORB_SIZE / 2.0;
    int alpha = 0;
    if (r <= ORB_CORE_RADIUS) {
      alpha = 255;
    } else if (r < outer) {
      alpha = static_cast<int>(255 * (outer - r) / (outer - ORB_CORE_RADIUS));
    }
    // Lit from the upper left.
    const double light = std::hypot(x - ORB_SIZE * 0.35, y - ORB_SIZE * 0.35);
    const int shine = std::max(0, 90 - static_cast<int>(light * 2));
    return Rgb(235 + shine, 120 + shine, 30 + shine, alpha);
  });
  return image;
}

RgbaImage Glow() {
  RgbaImage image = Blank(GLOW_SIZE, GLOW_SIZE);
  Paint(image, [](int32_t x, int32_t y) {
    const double f = std::max(0.0, 1.0 - Radius(x, y, GLOW_SIZE) / (GLOW_SIZE / 2.0));
    const double v = f * f * 150;
    return Rgb(static_cast<int>(v * 0.35), static_cast<int>(v * 0.85), static_cast<int>(v));
  });
  return image;
}

RgbaImage Band() {
  RgbaImage image = Blank(BAND_WIDTH, BAND_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    return ((x + y) / 24) % 2 == 0 ? Rgb(235, 215, 255) : Rgb(140, 110, 190);
  });
  return image;
}

RgbaImage Spark() {
  constexpr int32_t size = 48;
  RgbaImage image = Blank(size, size);
  Paint(image, [](int32_t x, int32_t y) {
    const double dx = std::abs(x - (size - 1) / 2.0);
    const double dy = std::abs(y - (size - 1) / 2.0);
    const double v = std::max(0.0, 255 - dx * dy * 3 - (dx * dx + dy * dy) * 0.35);
    return Rgb(static_cast<int>(v), static_cast<int>(v * 0.9), static_cast<int>(v * 0.6));
  });
  return image;
}

RgbaImage Ring() {
  constexpr int32_t size = 160;
  RgbaImage image = Blank(size, size);
  Paint(image, [](int32_t x, int32_t y) {
    const double r = Radius(x, y, size);
    return r >= 58 && r <= 74 ? Rgb(255, 255, 255) : Rgb(0, 0, 0);
  });
  return image;
}

RgbaImage Black() { return Blank(GAME_WIDTH, GAME_HEIGHT); }

RgbaImage RuleRamp() {
  RgbaImage image = Blank(GAME_WIDTH, GAME_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    // A diagonal ramp from the top left, with a ripple along it.
    const double t = (x + y) / static_cast<double>(GAME_WIDTH + GAME_HEIGHT - 2);
    const int v = static_cast<int>(t * 235 + 10 * std::sin(x * 0.05) * std::sin(y * 0.05) + 10);
    return Rgb(v, v, v);
  });
  return image;
}

RgbaImage Flame(int32_t frame) {
  RgbaImage image = Blank(FLAME_WIDTH, FLAME_HEIGHT);
  // A teardrop that stretches and sways a little from frame to frame.
  const double phase = 2 * M_PI * frame / FLAME_FRAMES;
  const double top = 6 + 6 * std::sin(phase);
  const double sway = 4 * std::sin(2 * phase);
  Paint(image, [&](int32_t x, int32_t y) {
    const double v = (y - top) / (FLAME_HEIGHT - 1 - top);  // 0 at the tip, 1 at the base
    if (v < 0) return Rgb(0, 0, 0, 0);
    const double half = (FLAME_WIDTH / 2.0 - 4) * std::sqrt(v) * (1.2 - 0.4 * v);
    const double d = std::abs(x - (FLAME_WIDTH - 1) / 2.0 - sway * (1 - v)) / std::max(half, 0.5);
    if (d >= 1) return Rgb(0, 0, 0, 0);
    const int heat = static_cast<int>(255 * (1 - d) * (0.4 + 0.6 * v));
    return Rgb(255, 120 + heat / 2, heat / 3, static_cast<int>(255 * std::min(1.0, (1 - d) * 2.5)));
  });
  return image;
}

RgbaImage Panel() {
  RgbaImage image = Blank(PANEL_WIDTH, PANEL_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    const bool edge = x < 2 || y < 2 || x >= PANEL_WIDTH - 2 || y >= PANEL_HEIGHT - 2;
    return edge ? Rgb(150, 170, 230) : Rgb(10, 14, 40 + y / 4);
  });
  return image;
}

RgbaImage Pointer() {
  RgbaImage image = Blank(POINTER_SIZE, POINTER_SIZE);
  Paint(image, [](int32_t x, int32_t y) {
    const double r = Radius(x, y, POINTER_SIZE);
    const double outer = POINTER_SIZE / 2.0;
    if (r >= outer) return Rgb(0, 0, 0, 0);
    const int alpha = r > outer - 4 ? 230 : static_cast<int>(110 * (1.0 - r / outer));
    return Rgb(255, 245, 200, alpha);
  });
  return image;
}

RgbaImage TitlePlate() {
  RgbaImage image = Blank(TITLE_WIDTH, TITLE_HEIGHT);
  Paint(image, [](int32_t x, int32_t y) {
    const bool edge = x < 2 || y < 2 || x >= TITLE_WIDTH - 2 || y >= TITLE_HEIGHT - 2;
    if (edge) return Rgb(250, 220, 140);
    return ((x / 10) % 2 == 0) ? Rgb(60, 40, 90, 220) : Rgb(80, 55, 120, 220);
  });
  return image;
}

// A part of the character: its picture painted by pixel (0xAARRGGBB), its
// pivot, and where the pivot sits on the parent's picture.
fixture::PsbPart CharacterPart(const std::string& name, int32_t parent, int32_t width, int32_t height, float pivotX,
                               float pivotY, float x, float y, const std::function<uint32_t(int32_t, int32_t)>& pixel) {
  fixture::PsbPart part;
  part.mName = name;
  part.mParent = parent;
  part.mWidth = static_cast<uint32_t>(width);
  part.mHeight = static_cast<uint32_t>(height);
  part.mPivotX = pivotX;
  part.mPivotY = pivotY;
  part.mX = x;
  part.mY = y;
  for (int32_t py = 0; py < height; ++py)
    for (int32_t px = 0; px < width; ++px) {
      const uint32_t argb = pixel(px, py);
      for (int shift : {16, 8, 0, 24}) part.mPixels.push_back(static_cast<uint8_t>(argb >> shift));
    }
  return part;
}

fixture::PsbDesc Character() {
  using fixture::PsbKey;
  const uint32_t skin = Rgb(250, 222, 196), hair = Rgb(92, 54, 40), clear = 0;
  auto inEllipse = [](double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  };
  enum { BODY, NECK, HEAD, EYES, LIDS };
  fixture::PsbDesc desc;
  // A dress widening from the shoulders to the hem, a collar and a sash; the
  // feet (the pivot) are the figure's origin.
  desc.mParts.push_back(CharacterPart("body", -1, 64, 112, 32, 112, 0, 0, [&](int32_t x, int32_t y) {
    const double half = 14 + 18 * y / 111.0;
    if (std::abs(x + 0.5 - 32) > half) return clear;
    if (y < 8) return Rgb(240, 240, 250);
    if (y >= 52 && y < 58) return Rgb(200, 60, 70);
    return Rgb(50, 70 + y / 4, 150);
  }));
  // The neck, under the head's lower edge: when the head leans, it still
  // joins the body.
  desc.mParts.push_back(CharacterPart("neck", BODY, 14, 16, 7, 16, 32, 2, [&](int32_t, int32_t) { return skin; }));
  // The head on the neck (its pivot, which it turns about): hair over a face
  // with a small mouth.
  desc.mParts.push_back(CharacterPart("head", BODY, 56, 64, 28, 62, 32, 4, [&](int32_t x, int32_t y) {
    if (inEllipse(x, y, 28, 36, 21, 24)) {
      if (y < 24 || (y < 30 && std::abs(x + 0.5 - 28) > 12)) return hair;
      if (y >= 49 && y < 51 && std::abs(x + 0.5 - 28) < 5) return Rgb(190, 90, 90);
      return skin;
    }
    return inEllipse(x, y, 28, 30, 27, 28) && y < 46 ? hair : clear;
  }));
  // Two eyes, and the lids that close over them (seen only while blinking).
  auto eyes = [&](bool lids) {
    return [=](int32_t x, int32_t y) {
      const bool eye = inEllipse(x, y, 7, 5, 4.5, 5) || inEllipse(x, y, 23, 5, 4.5, 5);
      if (!eye) return clear;
      if (lids) return Rgb(226, 190, 168);
      const bool shine = inEllipse(x, y, 6, 3, 1.5, 1.5) || inEllipse(x, y, 22, 3, 1.5, 1.5);
      return shine ? Rgb(255, 255, 255) : Rgb(60, 40, 90);
    };
  };
  desc.mParts.push_back(CharacterPart("eyes", HEAD, 30, 10, 15, 5, 28, 40, eyes(false)));
  desc.mParts.push_back(CharacterPart("lids", HEAD, 30, 10, 15, 5, 28, 40, eyes(true)));
  desc.mParts[LIDS].mOpacity = 0;
  // Breathing: the head bobs and the body sways a little, every two seconds.
  desc.mMotions.push_back(fixture::MakePsbMotion(
      "idle", 120, fixture::PSB_LOOP,
      {{HEAD, fixture::PSB_Y, {{0, 4}, {60, 6}, {120, 4}}},
       {BODY, fixture::PSB_ROTATION, {{0, -0.015f}, {60, 0.015f}, {120, -0.015f}}}}));
  // A blink at the end of every 1.5 seconds, played by a looping timeline.
  desc.mMotions.push_back(fixture::MakePsbMotion(
      "blink", 90, fixture::PSB_LOOP,
      {{LIDS, fixture::PSB_OPACITY, {{0, 0}, {76, 0}, {79, 1}, {84, 1}, {87, 0}, {90, 0}}}}));
  desc.mTimelines.push_back(fixture::MakePsbTimeline("blink", 90, fixture::PSB_LOOP, {{1, 1}}));
  // "look": the head leans and the eyes (and their lids) move toward the
  // side it names.
  const std::vector<PsbKey> eyesX = {{CHARA_LOOK_MIN, 23}, {CHARA_LOOK_MAX, 33}};
  desc.mVariables.push_back(fixture::MakePsbVariable("look", CHARA_LOOK_MIN, CHARA_LOOK_MAX, 0, 0,
                                                     {{HEAD, fixture::PSB_ROTATION, {{CHARA_LOOK_MIN, -0.3f}, {CHARA_LOOK_MAX, 0.3f}}},
                                                      {EYES, fixture::PSB_X, eyesX},
                                                      {LIDS, fixture::PSB_X, eyesX}}));
  return desc;
}

std::vector<int16_t> Music() {
  // Four bars of a pentatonic arpeggio over a slow bass, one note every
  // quarter second; the end leads back into the start.
  static const double NOTES[16] = {392.0, 440.0, 523.3, 587.3, 659.3, 587.3, 523.3, 440.0,
                                    349.2, 392.0, 440.0, 523.3, 587.3, 523.3, 440.0, 392.0};
  static const double BASS[4] = {98.0, 110.0, 87.3, 98.0};
  const uint32_t frames = MUSIC_RATE * MUSIC_MS / 1000;
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  const uint32_t noteFrames = MUSIC_RATE / 4;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t note = i / noteFrames;
    const double t = static_cast<double>(i % noteFrames) / MUSIC_RATE;
    const double tb = static_cast<double>(i % (noteFrames * 4)) / MUSIC_RATE;
    const double melody = Pluck(NOTES[note % 16], t) * 0.22;
    const double bass = std::sin(2 * M_PI * BASS[(note / 4) % 4] * tb) * 0.16 * std::min(1.0, tb * 50.0) *
                        std::min(1.0, (1.0 - tb) * 50.0);
    // The melody leans a little to alternate sides.
    const double lean = (note % 2 == 0) ? 0.8 : 1.0;
    out[2 * static_cast<size_t>(i)] = static_cast<int16_t>(std::lround((melody * lean + bass) * 32767));
    out[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(std::lround((melody * (1.8 - lean) + bass) * 32767));
  }
  return out;
}

std::vector<int16_t> Whoosh() {
  // A rising tone under a swell, as long as the sweep across the screen.
  const uint32_t frames = WHOOSH_RATE * WHOOSH_MS / 1000;
  std::vector<int16_t> out(frames);
  double phase = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const double u = static_cast<double>(i) / frames;
    phase += 2 * M_PI * (300.0 + 600.0 * u) / WHOOSH_RATE;
    const double swell = std::sin(M_PI * u);
    out[i] = static_cast<int16_t>(std::lround(swell * 0.35 * (std::sin(phase) + 0.25 * std::sin(3 * phase)) * 32767));
  }
  return out;
}

std::vector<uint8_t> OpeningMovie() {
  fixture::MovieDesc desc;
  desc.mWidth = GAME_WIDTH;
  desc.mHeight = GAME_HEIGHT;
  desc.mFps = 25;
  desc.mFrames = 25 * OPENING_SECONDS;
  desc.mToneHz = 440;
  desc.mAmplitude = 0.25;
  // Cut off where the movie ends, the tone would click.
  desc.mToneFadeMs = 300;
  desc.mBitRate = 3000000;
  return fixture::MakeMovie(desc);
}

fixture::GameBuilder BuildDemoGame(bool askName, bool opening) {
  fixture::GameBuilder game;
  fixture::SettingsDesc& settings = game.Settings();
  settings.mWidth = GAME_WIDTH;
  settings.mHeight = GAME_HEIGHT;
  settings.mTitle = "orvane demo";
  settings.mSoundOn = 1;
  game.SetScriptSourceName(0, "scenes.txt");
  game.Declare(fixture::IntDecl(TITLE_X_VAR, TITLE_X));
  // The system variables the scripts read: local time, mouse position and
  // the key hold counters.
  fixture::VarDecl time = fixture::IntDecl(TIME_VAR, 0);
  time.mDimensions = {16};
  game.Declare(time);
  game.Declare(fixture::IntDecl(MOUSE_X_VAR, 0));
  game.Declare(fixture::IntDecl(MOUSE_Y_VAR, 0));
  fixture::VarDecl keys = fixture::IntDecl(HOLD_COUNTER_VAR, 0);
  keys.mDimensions = {1024};
  game.Declare(keys);
  game.Declare(fixture::IntDecl(WIPE_VAR, 0));
  game.Declare(fixture::IntDecl(ANGLE_VAR, 0));
  game.Declare(fixture::IntDecl(CELL_VAR, 1));
  game.Declare(fixture::IntDecl(FLAME_TICK_VAR, 0));
  game.Declare(fixture::IntDecl(WHOOSH_PAN_VAR, WHOOSH_PAN_START));
  game.Declare(fixture::IntDecl(SCENE_VAR, 0));
  game.Declare(fixture::IntDecl(SCENE_STARTS_VAR, 0));
  game.Declare(fixture::IntDecl(MUSIC_ENDING_VAR, 0));
  game.Declare(fixture::StringDecl(NAME_VAR, TextExpr("Player")));
  game.Declare(fixture::IntDecl(ANSWER_VAR, 0));
  game.Declare(fixture::StringDecl(LOG_LINE_VAR, TextExpr("")));
  game.Declare(fixture::IntDecl(MENU_COMMAND_VAR, 0));
  game.Declare(fixture::IntDecl(TASK_EXISTS_VAR, 0));
  game.Declare(fixture::IntDecl(OPENING_PLAYING_VAR, 1));
  game.Declare(fixture::StringDecl(LOOK_NAME_VAR, TextExpr("look")));
  game.Declare(fixture::RealDecl(LOOK_VALUE_VAR, 0));
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 0, "window");
  game.CommandDefs().SetArg(CMD_WINDOW_SET, 22, "menu", fixture::KIND_STRING);
  WriteScenes(game.Script(0), askName, opening);

  game.SetFile(DUSK_FILE, fixture::MakePngFromImage(DuskBackground(), false));
  game.SetFile(DAWN_FILE, fixture::MakePngFromImage(DawnBackground(), false));
  game.SetFile(ORB_FILE, fixture::MakePngFromImage(Orb(), true));
  game.SetFile(GLOW_FILE, fixture::MakePngFromImage(Glow(), false));
  game.SetFile(BAND_FILE, fixture::MakePngFromImage(Band(), false));
  game.SetFile(SPARK_FILE, fixture::MakePngFromImage(Spark(), false));
  game.SetFile(RING_FILE, fixture::MakePngFromImage(Ring(), false));
  game.SetFile(BLACK_FILE, fixture::MakePngFromImage(Black(), false));
  game.SetFile(TITLE_FILE, fixture::MakePngFromImage(TitlePlate(), true));
  game.SetFile(PANEL_FILE, fixture::MakePngFromImage(Panel(), false));
  game.SetFile(POINTER_FILE, fixture::MakePngFromImage(Pointer(), true));
  game.SetFile(RULE_FILE, fixture::MakePngFromImage(RuleRamp(), false));
  std::vector<RgbaImage> flames;
  for (int32_t i = 0; i < FLAME_FRAMES; ++i) flames.push_back(Flame(i));
  game.SetFile(FLAME_FILE, fixture::MakeFrameSet(fixture::FrameSetOfImages(flames, true, 85)));
  game.SetFile(CHARA_FILE, fixture::MakePsb(Character()));
  const RgbaImage clear{GAME_WIDTH, GAME_HEIGHT, std::vector<uint32_t>(static_cast<size_t>(GAME_WIDTH) * GAME_HEIGHT, 0u)};
  game.SetFile(CLEAR_FILE, fixture::MakePngFromImage(clear, true));
  game.SetFile(std::string(MUSIC_FILE) + ".ogg", fixture::MakeOgg(Music(), 2, MUSIC_RATE));
  game.SetFile(std::string(WHOOSH_FILE) + ".wav", fixture::MakeWav16(Whoosh(), 1, WHOOSH_RATE));
  return game;
}

void WriteDemoGame(const std::filesystem::path& folder, bool askName) {
  std::filesystem::create_directories(folder);
  BuildDemoGame(askName, true).WritePacked(folder);
  fixture::WriteFileBytes(folder / "movie" / "opening.mpg", OpeningMovie());
}

}  // namespace orv::demo
