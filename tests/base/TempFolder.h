#pragma once
// A fresh folder under the system temporary folder, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempFolder {
public:
  // A name nobody has yet, private to its owner (create_directory fails on an existing one).
  TempFolder() {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && fPath.empty(); ++attempt) {
      fs::path candidate = fs::temp_directory_path() / ("qvtest_" + std::to_string(random() % 1000000000000ULL));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        fPath = candidate.generic_string();
      }
    }
    if (fPath.empty()) throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& aName) const { return fPath + "/" + aName; }

private:
  std::string fPath;
};

inline std::string ReadWholeFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines of a CR LF file, without their terminators.
inline std::vector<std::string> ReadCrLfLines(const std::string& aPath) {
  std::string text = ReadWholeFile(aPath);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  if (start < text.size()) lines.push_back(text.substr(start));  // unterminated tail shows up as a line
  return lines;
}
