#pragma once

#include <string>

#include "link/unique_fd.h"

namespace devicesim {

// The device's end of a pseudo-terminal. The slave side is put into raw mode and kept open
// here, so a client may close and reopen the port without the pty going away.
class PtyEndpoint {
public:
    // Throws std::system_error when the pty or the link cannot be created.
    explicit PtyEndpoint(const std::string& linkPath = {});
    ~PtyEndpoint();

    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    int masterFd() const { return m_master.get(); }
    bool isMasterOpen() const { return m_master.isValid(); }
    const std::string& slavePath() const { return m_slavePath; }
    const std::string& linkPath() const { return m_linkPath; }

    // Whether the client has yet to read something written to it.
    bool hasUnreadOutput() const;

    // Closing the master hangs the line up: the client's reads return 0 or fail with EIO.
    void closeMaster() { m_master.reset(); }

private:
    void createLink(const std::string& linkPath);
    void removeLink();

    UniqueFd m_master;
    UniqueFd m_slave;
    std::string m_slavePath;
    std::string m_linkPath;
};

}  // namespace devicesim
