// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vorlentix::testing {

inline std::string utf8Of(const std::filesystem::path& path)
{
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

class TempFolder {
public:
    // `name` may hold non-ASCII characters (UTF-8), to exercise wide paths on Windows.
    explicit TempFolder(const std::string& name = "vorlentix-platform")
    {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path()
            / pathOf(name + "-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // Read-only files (the tests make some) would stop the removal on Windows.
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return utf8Of(path_); }
    // The folder's path joined with a file name, as UTF-8.
    std::string file(const std::string& name) const { return utf8Of(path_ / pathOf(name)); }
    // Names of everything in the folder.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(utf8Of(entry.path().filename()));
        return names;
    }

private:
    std::filesystem::path path_;
};

} // namespace vorlentix::testing
