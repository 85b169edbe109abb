#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devicesim {

// The device's files, held in memory. Paths are absolute; relative ones are taken from "/".
class MemoryFilesystem {
public:
    enum class WriteResult { Ok, NoDirectory, IsDirectory };

    MemoryFilesystem();

    // Absolute, normalised form of path as seen from cwd ("." and ".." resolved).
    static std::string resolve(std::string_view cwd, std::string_view path);

    bool exists(std::string_view path) const;
    bool isDirectory(std::string_view path) const;
    std::optional<std::string> readFile(std::string_view path) const;
    WriteResult writeFile(std::string_view path, std::string_view content, bool append = false);
    // Creates missing parents too; false if a file is in the way.
    bool makeDirectories(std::string_view path);
    // Removes a file or a whole tree; false if nothing was there. "/" itself stays.
    bool remove(std::string_view path);
    // Sorted entry names, or nothing if path is not a directory.
    std::optional<std::vector<std::string>> list(std::string_view path) const;
    // Paths matching * and ? in the last component, sorted; dot files only match explicitly.
    std::vector<std::string> glob(std::string_view pattern) const;

private:
    struct Node {
        bool directory = false;
        std::string content;
    };

    static std::string parentOf(const std::string& path);
    static std::string childPrefix(const std::string& path);

    std::map<std::string, Node> m_nodes;
};

}  // namespace devicesim
