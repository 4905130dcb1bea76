#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::seeds {

// Writes the seed files of one fuzz target into a folder.
using SeedWriter = void (*)(const std::filesystem::path& outDir);

// Writes one seed file (the folder is created when missing).
void WriteSeed(const std::filesystem::path& outDir, const std::string& name, const std::vector<uint8_t>& bytes);

// Seed writers, one per fuzz target, defined in tests/fuzz/seeds_*.cpp and
// listed in the table of seeds.cpp.
void SeedsCompiledData(const std::filesystem::path& outDir);
void SeedsLoadScript(const std::filesystem::path& outDir);
void SeedsCommandTable(const std::filesystem::path& outDir);

void SeedsPackIndex(const std::filesystem::path& outDir);
void SeedsPackMount(const std::filesystem::path& outDir);
void SeedsErrorTable(const std::filesystem::path& outDir);
void SeedsExpr(const std::filesystem::path& outDir);

void SeedsImageBmp(const std::filesystem::path& outDir);
void SeedsImagePng(const std::filesystem::path& outDir);
void SeedsImageJpeg(const std::filesystem::path& outDir);
void SeedsFrameSet(const std::filesystem::path& outDir);
void SeedsImageGif(const std::filesystem::path& outDir);
void SeedsImageOcg(const std::filesystem::path& outDir);
void SeedsPreviewBitmap(const std::filesystem::path& outDir);

void SeedsSaveLoad(const std::filesystem::path& outDir);
void SeedsTaskState(const std::filesystem::path& outDir);
void SeedsSaveLayer(const std::filesystem::path& outDir);
void SeedsSaveMerge(const std::filesystem::path& outDir);
void SeedsLayerProcess(const std::filesystem::path& outDir);
void SeedsSoundWave(const std::filesystem::path& outDir);
void SeedsSoundOgg(const std::filesystem::path& outDir);
void SeedsCsv(const std::filesystem::path& outDir);
void SeedsHandover(const std::filesystem::path& outDir);
void SeedsEmotePsb(const std::filesystem::path& outDir);

void SeedsSettingsFiles(const std::filesystem::path& outDir);
void SeedsRegistryText(const std::filesystem::path& outDir);

}  // namespace orv::seeds
