#pragma once
#include <filesystem>
#include <string>

namespace orv::test {

// A fresh folder under the system temp folder, removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return mPath; }
  std::string Str() const { return mPath.string(); }

 private:
  std::filesystem::path mPath;
};

}  // namespace orv::test
