#pragma once
// The demo game: pictures drawn here, four scenes of layers that move, fade
// and blend in different modes, then the end. make_demo writes it to a
// folder; the end-to-end test runs its first scene.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "fixture/game.h"
#include "fixture/images.h"
#include "fixture/psb.h"

namespace orv::demo {

constexpr int32_t GAME_WIDTH = 640;
constexpr int32_t GAME_HEIGHT = 480;
constexpr int32_t FRAME_RATE = 60;

// Scene 1 sets its layers up in frame 1, the glow at opacity 0. Every later
// frame, before it is composed, moves the orb right by ORB_STEP_X and raises
// the glow's opacity by GLOW_OPACITY_STEP (up to 256): after frame n (from
// 1) the orb stands at ORB_START_X + (n - 1) * ORB_STEP_X and the glow has
// min(256, (n - 1) * GLOW_OPACITY_STEP).
constexpr int32_t ORB_SIZE = 96;       // alpha: opaque within ORB_CORE_RADIUS of the centre
constexpr int32_t ORB_CORE_RADIUS = 34;
constexpr int32_t ORB_START_X = 40;
constexpr int32_t ORB_Y = 150;
constexpr int32_t ORB_STEP_X = 1;
constexpr int32_t GLOW_SIZE = 160;     // opaque picture, blended by adding
constexpr int32_t GLOW_X = 420;
constexpr int32_t GLOW_Y = 40;
constexpr int32_t GLOW_OPACITY_STEP = 1;
constexpr int32_t BAND_WIDTH = 640;    // opaque picture, blended by multiplying
constexpr int32_t BAND_HEIGHT = 100;
constexpr int32_t BAND_X = 0;
constexpr int32_t BAND_Y = 330;
// Paced for a person to watch: about 50 seconds from scene 1 to the end.
constexpr int32_t SCENE1_FRAMES = 600;
// Scene 2's sweep, during which the dawn fades in and what scene 1 showed
// fades out to nothing (one opacity step a frame); the scene then lasts until
// its message window is done.
constexpr int32_t SCENE2_FRAMES = 256;
// The ring of scene 2 starts left of the screen and sweeps right by
// RING_STEP a frame; scene 3 brings it back from where scene 2 left it.
constexpr int32_t RING_START_X = -160;
constexpr int32_t RING_Y = 150;
constexpr int32_t RING_STEP = 4;
// Scene 3 shows the character this long before the black starts to fall
// (BLACK_STEP a frame until it covers all).
constexpr int32_t SCENE3_HOLD_FRAMES = 300;
constexpr int32_t BLACK_STEP = 1;
// Into scenes 3 and 4 the picture fades from black: a black curtain over
// everything rises over CURTAIN_FRAMES at the end of scene 2 (scene 3 ends
// in black already) and falls over CURTAIN_FRAMES as the next scene starts.
constexpr int32_t CURTAIN_FRAMES = 32;
constexpr int32_t CURTAIN_STEP = 256 / CURTAIN_FRAMES;
constexpr int32_t CURTAIN_ORDER = 190;

// Every scene starts from a set-up of its own, whether it follows the one
// before or the player chose it from the menu: SCENE_VAR names the scene and
// SCENE_STARTS_VAR counts the set-ups.
constexpr uint16_t SCENE_VAR = 1013;
constexpr uint16_t SCENE_STARTS_VAR = 1014;

// Sound: looping music that fades in at the start and out with the last
// scene, and a whoosh in scene 2 whose pan goes from fully left to fully
// right over the sweep.
constexpr uint32_t MUSIC_RATE = 44100;
constexpr uint32_t MUSIC_MS = 4000;
constexpr int32_t MUSIC_FADE_IN_MS = 1500;
constexpr int32_t MUSIC_FADE_OUT_MS = 4000;
// A scene chosen after the music faded out starts it again this quickly.
constexpr int32_t MUSIC_RESUME_MS = 300;
constexpr uint16_t MUSIC_ENDING_VAR = 1015;  // 1 once the last scene fades the music out
constexpr uint32_t WHOOSH_RATE = 22050;
constexpr uint32_t WHOOSH_MS = SCENE2_FRAMES * 1000 / FRAME_RATE;
// A scene other than scene 2 fades a whoosh still playing out this fast.
constexpr int32_t WHOOSH_STOP_MS = 100;
// The pan (0 fully left .. 512 fully right) rises by WHOOSH_PAN_STEP a frame
// in the variable WHOOSH_PAN_VAR, from WHOOSH_PAN_START as the sweep starts
// to 512 as it ends.
constexpr int32_t WHOOSH_PAN_START = 0;
constexpr int32_t WHOOSH_PAN_STEP = (512 - WHOOSH_PAN_START) / SCENE2_FRAMES;
constexpr uint16_t WHOOSH_PAN_VAR = 1001;
std::vector<int16_t> Music();   // interleaved stereo at MUSIC_RATE
std::vector<int16_t> Whoosh();  // mono at WHOOSH_RATE

// The title plate: shown in scene 1, saved with the variable that holds its
// x position at the end of scene 1 (into slot 1 and 2 of "demo.sd"), faded
// out in scene 2, and loaded back at the start of scene 3, placed by the
// loaded variable.
constexpr int32_t TITLE_X = 440;
constexpr int32_t TITLE_Y = 440;
constexpr int32_t TITLE_WIDTH = 180;
constexpr int32_t TITLE_HEIGHT = 30;
constexpr uint16_t TITLE_X_VAR = 1000;
// The words on the plate, drawn into its layer in scene 1.
inline constexpr char TITLE_TEXT[] = "orvane demo";
constexpr int32_t TITLE_CELL = 20;
constexpr int32_t TITLE_TEXT_X = 34;
constexpr int32_t TITLE_TEXT_Y = 5;
constexpr int64_t TITLE_TEXT_COLOR = 0xFFE6A0;

// The message window of scene 2, run by a task of its own that the scene
// starts: a panel, and a text layer over it into which two pages are typed
// at MESSAGE_DELAY ms a two-byte character (half for one byte), each
// followed by MESSAGE_PAUSE_FRAMES; then the page is cleared, the panel
// hidden and the task ends. Scene 4 starts the task at another entry, which
// types one page over the panel and leaves it there.
constexpr int32_t PANEL_X = 20;
constexpr int32_t PANEL_Y = 344;
constexpr int32_t PANEL_WIDTH = 600;
constexpr int32_t PANEL_HEIGHT = 80;
constexpr int32_t TEXT_X = 36;
constexpr int32_t TEXT_Y = 354;
constexpr int32_t TEXT_WIDTH = 568;
constexpr int32_t TEXT_HEIGHT = 62;
constexpr int32_t MESSAGE_CELL = 24;
constexpr int32_t MESSAGE_DELAY = 60;
constexpr int32_t MESSAGE_PAUSE_FRAMES = 300;
// In the last scene, once the wipe is done, the composed screen (the folder
// SCREEN_FOLDER names) is copied into the hidden layer SHOT_LAYER and saved
// from there as a PNG into the save folder SHOT_FOLDER, which the scene makes
// when no save has made it yet. At the end (when the game is made to ask)
// the player's name is asked in the input dialog, and a line naming the
// player ("Player" unless another name was given) goes to the debug log.
inline constexpr char SHOT_FOLDER[] = "save\\";
inline constexpr char SHOT_FILE[] = "save\\final.png";
inline constexpr char SCREEN_FOLDER[] = ":W0/";
inline constexpr char SHOT_LAYER[] = "shot";
inline constexpr char DEBUG_LOG_LINE[] = "demo finished, player: ";
constexpr uint16_t NAME_VAR = 1002;
constexpr uint16_t ANSWER_VAR = 1003;
constexpr uint16_t LOG_LINE_VAR = 1004;

// The player: a click or Enter ends the message window's pauses early; once
// the mouse moves, a highlight of POINTER_SIZE follows it (centred on the
// cursor); Escape ends the demo. The second page tells the time of day.
constexpr int32_t POINTER_SIZE = 40;
constexpr uint16_t TIME_VAR = 0;            // local time: element 4 hours, 5 minutes
constexpr uint16_t MOUSE_X_VAR = 123;       // mouse position in game pixels
constexpr uint16_t MOUSE_Y_VAR = 128;
constexpr uint16_t HOLD_COUNTER_VAR = 134;  // hold counter by KeyCode
constexpr int64_t KEY_LEFT_BUTTON = 1;
constexpr int64_t KEY_MOUSE_MOVED_CODE = 7;
constexpr int64_t KEY_ENTER = 13;
constexpr int64_t KEY_ESCAPE = 27;
// While it runs, the window's menu bar has a "Scene" menu whose items jump to
// the scenes (their command ids are the scene numbers), and the tray icon
// opens the same menu. The scenes run in a task of their own, SCENES_TASK,
// which a jump ends and starts anew; the main task watches the player.
constexpr uint16_t MENU_COMMAND_VAR = 122;  // the last menu command
inline constexpr char SCENES_TASK[] = "scenes";
constexpr uint16_t TASK_EXISTS_VAR = 1011;
constexpr int DEMO_SCENES = 4;
// Scene 4, after the fade to black of scene 3: processed pictures. One frame
// sets it up, SCENE4_WIPE_FRAMES run the rule-mask wipe from the dusk to the
// dawn (WIPE_STEP a frame) under a fading sepia flashback while the curtain
// falls, SCENE4_HOLD_FRAMES show the result, then SCENE4_MOSAIC_FRAMES
// dissolve the dawn into growing mosaic cells while a last black layer fades
// in and the music fades out. The emblem turns EMBLEM_STEP degrees a frame
// throughout; the caption is drawn into a layer with an outline.
constexpr int32_t SCENE4_WIPE_FRAMES = 256;
constexpr int32_t SCENE4_HOLD_FRAMES = 300;    // between the wipe and the mosaic
constexpr int32_t SCENE4_MOSAIC_FRAMES = 256;
constexpr int32_t SCENE4_END_FRAMES = 60;      // of black before the end
constexpr int32_t MOSAIC_CELL_FRAMES = 8;      // the cells grow by one every so many frames
constexpr int32_t WIPE_STEP = 1;
constexpr int32_t EMBLEM_STEP = 2;
constexpr int32_t EMBLEM_X = 272;
constexpr int32_t EMBLEM_Y = 60;
constexpr int32_t CAPTION_X = 200;
constexpr int32_t CAPTION_Y = 236;
constexpr int32_t CAPTION_WIDTH = 240;
constexpr int32_t CAPTION_HEIGHT = 48;
constexpr int32_t CAPTION_CELL = 32;
constexpr uint16_t WIPE_VAR = 1005;
constexpr uint16_t ANGLE_VAR = 1006;
constexpr uint16_t CELL_VAR = 1007;

// Scene 3's flame: a frame-set animation of FLAME_FRAMES pictures with
// alpha, one frame every FLAME_FRAME_TICKS frames, counted in FLAME_TICK_VAR.
constexpr int32_t FLAME_FRAMES = 8;
constexpr int32_t FLAME_FRAME_TICKS = 4;
constexpr int32_t FLAME_WIDTH = 48;
constexpr int32_t FLAME_HEIGHT = 72;
constexpr int32_t FLAME_X = 40;
constexpr int32_t FLAME_Y = 240;
constexpr uint16_t FLAME_TICK_VAR = 1008;

// Scene 3's character, drawn by the E-mote library on the GPU when it is
// installed beside the engine (without it the layer is an empty placeholder):
// a figure standing with its feet at (CHARA_X, CHARA_Y) that breathes (the
// looping motion "idle"), blinks (the looping timeline "blink") and turns its
// head and eyes toward the mouse once the mouse has moved: every frame the
// script sets the figure's variable "look" (CHARA_LOOK_MIN..CHARA_LOOK_MAX,
// the mouse's x less CHARA_X) with command 12. The GPU's picture is read
// back into the transparent layer GPU_LAYER over it.
constexpr int32_t CHARA_X = 520;
constexpr int32_t CHARA_Y = 330;
constexpr float CHARA_LOOK_MIN = -320;
constexpr float CHARA_LOOK_MAX = 320;
inline constexpr char CHARA_LAYER[] = "chara";
inline constexpr char GPU_LAYER[] = "gpu";
constexpr uint16_t LOOK_NAME_VAR = 1009;   // string: "look"
constexpr uint16_t LOOK_VALUE_VAR = 1010;  // real: the value sent
fixture::PsbDesc Character();

// The pictures, as 0xAARRGGBB.
fixture::RgbaImage DuskBackground();   // scene 1's opaque background
fixture::RgbaImage DawnBackground();   // scene 2's, cross-faded over it
fixture::RgbaImage Orb();
fixture::RgbaImage Glow();
fixture::RgbaImage Band();
fixture::RgbaImage Spark();            // screen-blended sparks
fixture::RgbaImage Ring();             // difference-blended ring
fixture::RgbaImage Black();            // the final fade to black
fixture::RgbaImage TitlePlate();
fixture::RgbaImage Panel();            // the message window's panel
fixture::RgbaImage Pointer();          // the highlight under the cursor
fixture::RgbaImage RuleRamp();         // scene 4's grey rule picture
fixture::RgbaImage Flame(int32_t frame);  // scene 3's flickering flame, frame 0..FLAME_FRAMES-1

// Engine paths of the pictures inside the game.
inline constexpr char DUSK_FILE[] = "image\\dusk.png";
inline constexpr char DAWN_FILE[] = "image\\dawn.png";
inline constexpr char ORB_FILE[] = "image\\orb.png";
inline constexpr char GLOW_FILE[] = "image\\glow.png";
inline constexpr char BAND_FILE[] = "image\\band.png";
inline constexpr char SPARK_FILE[] = "image\\spark.png";
inline constexpr char RING_FILE[] = "image\\ring.png";
inline constexpr char BLACK_FILE[] = "image\\black.png";
inline constexpr char TITLE_FILE[] = "image\\title.png";
inline constexpr char PANEL_FILE[] = "image\\panel.png";
inline constexpr char POINTER_FILE[] = "image\\pointer.png";
inline constexpr char RULE_FILE[] = "image\\rule.png";
inline constexpr char FLAME_FILE[] = "image\\flame.fst";  // a frame set
inline constexpr char CHARA_FILE[] = "image\\chara.psb";  // an E-mote figure
inline constexpr char CLEAR_FILE[] = "image\\clear.png";  // transparent, the game's size
// Sound names as the script gives them (the search adds the extension).
inline constexpr char MUSIC_FILE[] = "sound\\music";
inline constexpr char WHOOSH_FILE[] = "sound\\whoosh";

// The opening movie, played over the whole game area before scene 1 until
// it ends or the player clicks: OPENING_SECONDS of moving colour bars with
// a tone, a loose file beside the pack (movies are never packed).
inline constexpr char OPENING_MOVIE[] = "movie\\opening.mpg";
constexpr int32_t OPENING_SECONDS = 3;
constexpr uint16_t OPENING_PLAYING_VAR = 1012;
std::vector<uint8_t> OpeningMovie();

// The whole game: compiled data, the scene script and the pictures.
// askName: the game asks the player's name in the input dialog at its end;
// opening: it starts with the opening movie.
fixture::GameBuilder BuildDemoGame(bool askName = false, bool opening = false);
// Writes the game into folder as one pack, "data.opf", with the opening
// movie beside it.
void WriteDemoGame(const std::filesystem::path& folder, bool askName = false);

}  // namespace orv::demo
