// seeds <target-name> <out-dir>: writes the seed corpus of one fuzz target,
// made by the fixture builder. Add a row to the table for a new target.
#include "seeds.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace orv::seeds {

void WriteSeed(const std::filesystem::path& outDir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(outDir);
  std::ofstream out(outDir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
struct SeedTarget {
  const char* mName;  // the fuzz target's program name
  SeedWriter mWrite;
};
const SeedTarget TARGETS[] = {
    {"fuzz_compiled_data", &SeedsCompiledData},
    {"fuzz_load_script", &SeedsLoadScript},
    {"fuzz_command_table", &SeedsCommandTable},
    {"fuzz_pack_index", &SeedsPackIndex},
    {"fuzz_pack_mount", &SeedsPackMount},
    {"fuzz_error_table", &SeedsErrorTable},
    {"fuzz_expr", &SeedsExpr},
    {"fuzz_image_bmp", &SeedsImageBmp},
    {"fuzz_image_png", &SeedsImagePng},
    {"fuzz_image_jpeg", &SeedsImageJpeg},
    {"fuzz_image_gif", &SeedsImageGif},
    {"fuzz_image_ocg", &SeedsImageOcg},
    {"fuzz_frame_set", &SeedsFrameSet},
    {"fuzz_preview_bitmap", &SeedsPreviewBitmap},
    {"fuzz_save_load", &SeedsSaveLoad},
    {"fuzz_task_state", &SeedsTaskState},
    {"fuzz_save_layer", &SeedsSaveLayer},
    {"fuzz_save_merge", &SeedsSaveMerge},
    {"fuzz_layer_process", &SeedsLayerProcess},
    {"fuzz_sound_wave", &SeedsSoundWave},
    {"fuzz_sound_ogg", &SeedsSoundOgg},
    {"fuzz_csv", &SeedsCsv},
    {"fuzz_handover", &SeedsHandover},
    {"fuzz_emote_psb", &SeedsEmotePsb},
    {"fuzz_settings_files", &SeedsSettingsFiles},
    {"fuzz_registry_text", &SeedsRegistryText},
};
}  // namespace

}  // namespace orv::seeds

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seeds <target-name> <out-dir>\n");
    return 2;
  }
  for (const auto& target : orv::seeds::TARGETS) {
    if (std::strcmp(target.mName, argv[1]) == 0) {
      target.mWrite(argv[2]);
      return 0;
    }
  }
  // A target without seeds starts from an empty corpus.
  std::fprintf(stderr, "seeds: no seeds for %s\n", argv[1]);
  return 0;
}
