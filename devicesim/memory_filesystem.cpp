/*
 * Keeps files and directories in one sorted map from absolute path to node, with no links between
 * nodes. Lookups and changes first put their path through resolve(), so different spellings of a
 * path reach the same key. What lies below a directory is found by scanning the keys that begin
 * with its childPrefix(), which stand next to each other in the map.
 */
#include "devicesim/memory_filesystem.h"

#include <fnmatch.h>

#include <algorithm>

namespace devicesim {

MemoryFilesystem::MemoryFilesystem()
{
    // Gives the first writeFile() or list() a root directory to find.
    m_nodes["/"] = Node{true, {}};
}

// Works on the text alone and does not check that anything exists. With cwd "/data", "../etc/./x"
// becomes "/etc/x"; a ".." at the root is dropped.
std::string MemoryFilesystem::resolve(std::string_view cwd, std::string_view path)
{
    std::vector<std::string> parts;
    auto append = [&parts](std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t slash = text.find('/', start);
            if (slash == std::string_view::npos) {
                slash = text.size();
            }
            const std::string_view part = text.substr(start, slash - start);
            if (part == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else if (!part.empty() && part != ".") {
                parts.emplace_back(part);
            }
            start = slash + 1;
        }
    };
    // An absolute path ignores cwd.
    if (path.empty() || path.front() != '/') {
        append(cwd);
    }
    append(path);
    std::string result;
    for (const std::string& part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? std::string("/") : result;
}

// "/a/b" gives "/a"; both "/a" and "/" give "/".
std::string MemoryFilesystem::parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The closing slash keeps "/ab" from passing as a child of "/a".
std::string MemoryFilesystem::childPrefix(const std::string& path)
{
    return path == "/" ? path : path + '/';
}

bool MemoryFilesystem::exists(std::string_view path) const
{
    return m_nodes.count(resolve("/", path)) > 0;
}

bool MemoryFilesystem::isDirectory(std::string_view path) const
{
    const auto it = m_nodes.find(resolve("/", path));
    return it != m_nodes.end() && it->second.directory;
}

std::optional<std::string> MemoryFilesystem::readFile(std::string_view path) const
{
    const auto it = m_nodes.find(resolve("/", path));
    if (it == m_nodes.end() || it->second.directory) {
        return std::nullopt;
    }
    return it->second.content;
}

MemoryFilesystem::WriteResult MemoryFilesystem::writeFile(std::string_view path,
                                                          std::string_view content, bool append)
{
    const std::string absolute = resolve("/", path);
    const auto it = m_nodes.find(absolute);
    if (it != m_nodes.end()) {
        if (it->second.directory) {
            return WriteResult::IsDirectory;
        }
        if (append) {
            it->second.content += content;
        } else {
            it->second.content.assign(content);
        }
        return WriteResult::Ok;
    }
    // Also the result when the parent is a file. Missing directories are not created here.
    if (!isDirectory(parentOf(absolute))) {
        return WriteResult::NoDirectory;
    }
    m_nodes[absolute] = Node{false, std::string(content)};
    return WriteResult::Ok;
}

bool MemoryFilesystem::makeDirectories(std::string_view path)
{
    const std::string absolute = resolve("/", path);
    // Parents come first: "/a/b" handles "/", then "/a", then itself. A file in the way gives
    // false, and nothing is created below it.
    if (absolute != "/" && !makeDirectories(parentOf(absolute))) {
        return false;
    }
    const auto it = m_nodes.find(absolute);
    if (it != m_nodes.end()) {
        return it->second.directory;
    }
    m_nodes[absolute] = Node{true, {}};
    return true;
}

bool MemoryFilesystem::remove(std::string_view path)
{
    const std::string absolute = resolve("/", path);
    if (m_nodes.count(absolute) == 0) {
        return false;
    }
    const std::string prefix = childPrefix(absolute);
    // erase() returns the next entry, so the loop header has no increment.
    for (auto it = m_nodes.lower_bound(prefix);
         it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = m_nodes.erase(it);
    }
    if (absolute != "/") {
        m_nodes.erase(absolute);
    }
    return true;
}

std::optional<std::vector<std::string>> MemoryFilesystem::list(std::string_view path) const
{
    const std::string absolute = resolve("/", path);
    if (!isDirectory(absolute)) {
        return std::nullopt;
    }
    const std::string prefix = childPrefix(absolute);
    std::vector<std::string> names;
    for (auto it = m_nodes.lower_bound(prefix);
         it != m_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string name = it->first.substr(prefix.size());
        // Keeps direct children only: listing "/a" turns "/a/b/c" into "b/c", which is skipped.
        // The name is empty when the root's own key turns up while listing "/".
        if (!name.empty() && name.find('/') == std::string::npos) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only the last component is a pattern; the directories before it are taken literally. Matches
// come back as absolute paths, and a missing directory gives an empty result.
std::vector<std::string> MemoryFilesystem::glob(std::string_view pattern) const
{
    const std::string absolute = resolve("/", pattern);
    const std::string directory = parentOf(absolute);
    const std::string namePattern = absolute.substr(absolute.rfind('/') + 1);
    std::vector<std::string> matches;
    if (const auto names = list(directory)) {
        for (const std::string& name : *names) {
            // FNM_PERIOD keeps "*" from matching names that start with a dot.
            if (::fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
                matches.push_back(childPrefix(directory) + name);
            }
        }
    }
    return matches;
}

}  // namespace devicesim
