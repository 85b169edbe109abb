#include "devicesim/simulated_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace devicesim {

namespace {

constexpr std::string_view kHome = "/home/root";
constexpr std::string_view kFactory = "/factory";
constexpr std::string_view kSealedKey = "/factory/client.key.bin";
constexpr std::size_t kReadChunk = 4096;
// A hang-up waits for the client to read the last reply, as long as it does so soon.
constexpr std::chrono::milliseconds kHangupDrainLimit{2000};
constexpr std::chrono::milliseconds kHangupDrainPoll{10};
// Keeps the restart's due time representable whatever delay a caller asks for.
constexpr std::chrono::hours kLongestRestart{24 * 7};

// Matches the first word, as rm does for "  rm -f x", or a prefix of the whole command, as "rm -f"
// does for "rm -f x". The prefix is compared from the very start, leading blanks included. An
// empty pattern has to be refused up front, being a prefix of everything.
bool matchesPattern(const std::string& pattern, const std::string& command)
{
    const std::size_t start = command.find_first_not_of(" \t");
    if (pattern.empty() || start == std::string::npos) {
        return false;
    }
    const std::size_t end = command.find_first_of(" \t\n;&|", start);
    const std::string firstWord =
        command.substr(start, end == std::string::npos ? end : end - start);
    return firstWord == pattern || command.compare(0, pattern.size(), pattern) == 0;
}

bool matchesCommand(const std::vector<std::string>& patterns, const std::string& command)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return matchesPattern(pattern, command);
    });
}

// Where the first well-formed multi-byte UTF-8 character in text starts.
std::optional<std::size_t> firstMultibyteCharacter(std::string_view text)
{
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char lead = byteAt(i);
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // Length 0 covers ASCII, stray continuation bytes and leads that UTF-8 does not use. A
        // sequence cut off by the end of the text is passed over too.
        if (length == 0 || i + length > text.size()) {
            continue;
        }
        // The second byte's range also rules out overlong forms, surrogates and > U+10FFFF.
        const unsigned char second = byteAt(i + 1);
        const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        bool wellFormed = second >= low && second <= high;
        for (std::size_t k = 2; k < length && wellFormed; ++k) {
            wellFormed = byteAt(i + k) >= 0x80 && byteAt(i + k) <= 0xBF;
        }
        // After a malformed sequence the search goes on at the very next byte, so in C3 C3 A9 the
        // character is found at 1.
        if (wellFormed) {
            return i;
        }
    }
    return std::nullopt;
}

// What the secure store leaves in /factory: derived from the key, so a test can tell keys apart.
std::string sealKey(const std::string& key)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the high bits; the
        // product wraps modulo 2^64, as unsigned arithmetic does.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016" PRIx64, hash);
    return "TEE-SEALED-KEY v1\nsize " + std::to_string(key.size()) + "\nfnv1a64 " + hex.data() +
           '\n';
}

// Timeout for poll(), rounded up: with 0.3 ms left, rounding down would give 0 and the worker
// would spin until the time came. The 60 s cap keeps the value within int; a longer wait just
// takes several passes, since the loop works it out anew each time.
int millisecondsUntil(SimulatedDevice::Clock::time_point due,
                      SimulatedDevice::Clock::time_point now)
{
    if (due <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

// A negative value means no limit, as for poll(), so it must not win the comparison: -1 and 10
// give 10.
int earliestTimeout(int a, int b)
{
    if (a < 0) {
        return b;
    }
    if (b < 0) {
        return a;
    }
    return std::min(a, b);
}

}  // namespace

// Sets up the session and the files only; there is no pty and no thread before start().
SimulatedDevice::SimulatedDevice(DeviceOptions options)
    : m_options(std::move(options)),
      m_session(m_filesystem, makeHooks(), m_options.host, std::string(kHome),
                ShellOptions{m_options.verboseRm, m_options.listingStyle}),
      m_discipline(m_options.lineCap)
{
    m_filesystem.makeDirectories(kHome);
    m_filesystem.makeDirectories(kFactory);
    for (const auto& [name, content] : m_options.factoryFiles) {
        m_filesystem.writeFile(std::string(kFactory) + '/' + name, content);
    }
}

SimulatedDevice::~SimulatedDevice()
{
    stop();
}

ShellHooks SimulatedDevice::makeHooks()
{
    // Called from the shell, which only runs with m_mutex held.
    ShellHooks hooks;
    hooks.executed = [this](const std::vector<std::string>& argv) { m_executed.push_back(argv); };
    hooks.stopService = [this] { m_serviceRunning = false; };
    // A refusal leaves an earlier key in place. An accepted key is kept twice: m_storedKey for the
    // restart to seal, and m_keysToReport for process() to hand over, so that onKeyStored runs
    // outside the lock.
    hooks.storeKey = [this](const std::string& key) {
        if (m_options.storeFails) {
            return false;
        }
        m_storedKey = key;
        m_keysToReport.push_back(key);
        return true;
    };
    hooks.restartService = [this] {
        // The service counts as down until completeRestartIfDue() finds the time reached; another
        // request meanwhile replaces the due time. No wake-up is needed, as the shell runs on the
        // worker, which works out its next timeout afterwards.
        m_serviceRunning = false;
        m_restartDue = Clock::now() +
                       std::min<std::chrono::milliseconds>(m_options.restartDelay, kLongestRestart);
    };
    return hooks;
}

// A second call throws even after stop(), which leaves m_started set.
void SimulatedDevice::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) {
        throw std::logic_error("SimulatedDevice::start: already started");
    }
    // Both resources are built in locals first: if either fails, the members stay untouched and
    // start() may be tried again.
    auto pty = std::make_unique<PtyEndpoint>(m_options.linkPath);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isValid()) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    // Copied, so that slavePath() and linkPath() still answer after stop() has dropped the pty.
    m_slavePath = pty->slavePath();
    m_linkPath = pty->linkPath();
    m_pty = std::move(pty);
    m_wake = std::move(wake);
    m_started = true;
    m_worker = std::thread(&SimulatedDevice::run, this);
}

// Does nothing if the thread was never started or is already joined. Not to be called from
// onReceived or onKeyStored: they run on the worker, which cannot join itself.
void SimulatedDevice::stop()
{
    if (!m_worker.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        wakeWorker();
    }
    // The lock must be released by now, because the worker takes m_mutex to look at m_stopping.
    // The pty goes only after the join, as the worker uses it without the lock.
    m_worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pty.reset();
    m_wake.reset();
    markChanged();
}

// Each pass releases delayed bytes, sleeps in poll() until something is due or ready, then reads,
// writes, completes a restart and hangs up if it is time. releaseLater() comes first so that bytes
// falling due count when the timeout is worked out.
void SimulatedDevice::run()
{
    Worker worker;
    if (!m_options.banner.empty()) {
        worker.outbox = ConsoleSession::toTerminal(m_options.banner);
        // queued counts the bytes ever put into the outbox and written those taken out; splits and
        // delayed bytes are placed on this running count.
        worker.queued = worker.outbox.size();
    }
    if (!m_options.latePrompt.empty()) {
        Later prompt;
        prompt.bytes = ConsoleSession::toTerminal(m_options.latePrompt);
        prompt.due = Clock::now() + m_options.latePromptDelay;
        worker.later.push_back(std::move(prompt));
    }
    for (;;) {
        releaseLater(worker, Clock::now());
        const bool masterOpen = m_pty->isMasterOpen();
        bool wantWrite = false;
        const int timeout = nextTimeout(worker, Clock::now(), wantWrite);
        // POLLOUT is asked for only when a write is allowed now; a line with room would otherwise
        // make poll() return at once, over and over. Once a hang-up is requested, no more input is
        // read.
        const short events =
            static_cast<short>((worker.hangupBy ? 0 : POLLIN) | (wantWrite ? POLLOUT : 0));
        std::array<pollfd, 2> fds{pollfd{m_wake.get(), POLLIN, 0},
                                  pollfd{m_pty->masterFd(), events, 0}};
        // With the master closed only the eventfd is watched, so the worker stays for a pending
        // restart and for stop().
        if (::poll(fds.data(), masterOpen ? 2 : 1, timeout) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            // Reading resets the eventfd's counter, which would otherwise keep poll() from
            // sleeping. releaseOutput() uses the same signal, so m_stopping decides whether to
            // leave.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &count, sizeof count);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                break;
            }
        }
        if (masterOpen && (fds[1].revents & POLLIN) != 0) {
            readInput(worker);
        }
        // Asked anew, because readInput() may have closed the master.
        if (m_pty->isMasterOpen() && (fds[1].revents & POLLOUT) != 0) {
            writeOutput(worker);
        }
        completeRestartIfDue(Clock::now());
        hangUpWhenDrained(worker);
    }
}

int SimulatedDevice::nextTimeout(const Worker& worker, Clock::time_point now, bool& wantWrite) const
{
    int timeout = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_restartDue) {
            timeout = millisecondsUntil(*m_restartDue, now);
        }
        if (m_outputHeld) {
            wantWrite = false;
            return timeout;
        }
    }
    wantWrite = m_pty->isMasterOpen() && !worker.outbox.empty();
    if (wantWrite && now < worker.resumeAt) {
        wantWrite = false;
        timeout = earliestTimeout(timeout, std::max(1, millisecondsUntil(worker.resumeAt, now)));
    }
    if (wantWrite && m_options.bytePacing.count() > 0 && now < worker.nextByteAt) {
        wantWrite = false;
        timeout = earliestTimeout(timeout, std::max(1, millisecondsUntil(worker.nextByteAt, now)));
    }
    if (worker.hangupBy && worker.outbox.empty()) {
        timeout = earliestTimeout(timeout, static_cast<int>(kHangupDrainPoll.count()));
    }
    for (const Later& later : worker.later) {
        if (later.due) {
            timeout = earliestTimeout(timeout, millisecondsUntil(*later.due, now));
        }
    }
    return timeout;
}

void SimulatedDevice::readInput(Worker& worker)
{
    std::array<char, kReadChunk> buffer{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = true;
    }
    // Settled again once the chunk's answer is in the outbox.
    struct Done {
        SimulatedDevice& device;
        Worker& worker;
        ~Done()
        {
            std::lock_guard<std::mutex> lock(device.m_mutex);
            device.m_reading = false;
            device.m_outboxEmpty = worker.outbox.empty();
            device.markChanged();
        }
    } done{*this, worker};
    const ssize_t n = ::read(m_pty->masterFd(), buffer.data(), buffer.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        // Cannot happen while we hold the slave open; stop serving a broken line.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pty->closeMaster();
        m_hungUp = true;
        markChanged();
        return;
    }
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (m_options.onReceived) {
        m_options.onReceived(chunk);
    }
    Output output = process(chunk);
    for (const std::size_t split : output.splits) {
        worker.splits.push_back(worker.queued + split);
    }
    for (Later& later : output.later) {
        later.after += worker.queued;
        worker.later.push_back(std::move(later));
    }
    worker.outbox += output.bytes;
    worker.queued += output.bytes.size();
    if (m_options.onKeyStored) {
        for (const std::string& key : output.storedKeys) {
            m_options.onKeyStored(key);
        }
    }
    if (output.hangupRequested && !worker.hangupBy) {
        worker.hangupBy = Clock::now() + kHangupDrainLimit;
    }
}

// Writes one byte when paced, otherwise as much as there is, but not across a split. With 5 bytes
// written, a split at 8 and 20 bytes waiting, length is 3; once written reaches 8, the split is
// dropped and the pause begins.
void SimulatedDevice::writeOutput(Worker& worker)
{
    const bool paced = m_options.bytePacing.count() > 0;
    std::size_t length = paced ? 1 : worker.outbox.size();
    if (!worker.splits.empty()) {
        length = std::min<std::size_t>(length, worker.splits.front() - worker.written);
    }
    const ssize_t n = ::write(m_pty->masterFd(), worker.outbox.data(), length);
    if (n <= 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // EAGAIN means the line has no room. The bytes stay in the outbox and POLLOUT tells when
        // to try again.
        m_lineFull = n < 0 && errno == EAGAIN;
        return;
    }
    const auto written = static_cast<std::size_t>(n);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.append(worker.outbox, 0, written);
        // The bytes are erased only further down, so the outbox counts as empty if this write took
        // all of it.
        m_outboxEmpty = worker.outbox.size() == written;
        m_lineFull = written < length;
        markChanged();
    }
    worker.outbox.erase(0, written);
    worker.written += written;
    worker.nextByteAt = Clock::now() + m_options.bytePacing;
    if (!worker.splits.empty() && worker.splits.front() == worker.written) {
        worker.splits.pop_front();
        worker.resumeAt = Clock::now() + m_options.splitCharacterPause;
    }
}

// Delayed bytes go through two steps: the delay starts when everything up to after has been
// written, and once it is over they join the outbox. With after at 120 and a delay of 50 ms, the
// 50 ms begin when 120 bytes are out.
void SimulatedDevice::releaseLater(Worker& worker, Clock::time_point now)
{
    auto pending = worker.later.begin();
    while (pending != worker.later.end()) {
        if (!pending->due && worker.written >= pending->after) {
            pending->due = now + pending->delay;
        }
        if (!pending->due || now < *pending->due) {
            ++pending;
            continue;
        }
        worker.outbox += pending->bytes;
        worker.queued += pending->bytes.size();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outboxEmpty = worker.outbox.empty();
        pending = worker.later.erase(pending);
    }
}

// An empty outbox means that the pty took the bytes, not that the client has read them. The master
// is kept open for that until hangupBy at the latest.
void SimulatedDevice::hangUpWhenDrained(Worker& worker)
{
    if (!worker.hangupBy || !worker.outbox.empty() || !m_pty->isMasterOpen()) {
        return;
    }
    if (m_pty->hasUnreadOutput() && Clock::now() < *worker.hangupBy) {
        return;
    }
    worker.hangupBy.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pty->closeMaster();
    m_hungUp = true;
    markChanged();
}

// Handles the chunk under one lock, so observers see its lines, commands and file changes
// together. m_received takes all of it, even bytes dropped after a hang-up request.
SimulatedDevice::Output SimulatedDevice::process(std::string_view chunk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(chunk);
    Output output;
    for (const char c : chunk) {
        if (m_hangupRequested) {
            break;  // the line is going down; the rest is lost as on a real hang-up
        }
        handleByte(c, output);
    }
    // Leaves the list empty, so that each key is reported once.
    output.storedKeys = std::exchange(m_keysToReport, {});
    output.hangupRequested = m_hangupRequested;
    markChanged();
    return output;
}

void SimulatedDevice::handleByte(char c, Output& output)
{
    std::string& out = output.bytes;
    std::string echo;
    const LineDiscipline::Event event = m_discipline.feed(c, echo);
    if (m_options.login == LoginMode::Never) {
        // In this mode lines are recorded, but neither echo nor reply is sent and an interrupt
        // does nothing.
        if (event == LineDiscipline::Event::Line) {
            m_lines.push_back(m_discipline.takeLine());
        }
        return;
    }

    // Until the first login has been swallowed nothing of it may show, not even its echo.
    const bool holding =
        m_options.login == LoginMode::Second && !m_firstLoginSwallowed && !m_session.isLoggedIn();
    (holding ? m_heldEcho : out) += echo;

    if (event == LineDiscipline::Event::Line) {
        std::string line = m_discipline.takeLine();
        m_lines.push_back(line);
        if (holding) {
            // The first root vanishes together with its echo; holding is false from then on, so
            // the second is answered normally. Any other line lets the held echo out ahead of its
            // reply.
            if (line == "root") {
                m_heldEcho.clear();
                m_firstLoginSwallowed = true;
                return;
            }
            out += std::exchange(m_heldEcho, {});
        }
        appendReply(m_session.handleLine(line), output);
    } else if (event == LineDiscipline::Event::Interrupt) {
        if (holding) {
            out += std::exchange(m_heldEcho, {});
        }
        appendReply(m_session.interrupt(), output);
    }
}

// Builds the bytes for one reply, in this order: flood, noise, output, chatter, noise, prompt
// prefix, prompt, noise, flood. The extras appear only where the options ask for them.
void SimulatedDevice::appendReply(const ConsoleReply& reply, Output& output)
{
    std::string& out = output.bytes;
    const std::size_t start = out.size();
    const bool noisy = reply.completed && matchesCommand(m_options.noiseAfter, *reply.completed);
    // An empty floodAfter applies to every reply, whereas an empty noiseAfter matches none.
    const bool floods = m_options.floodAfter.empty() ||
                        (reply.completed && matchesCommand(m_options.floodAfter, *reply.completed));
    if (floods && m_options.floodBeforeReply) {
        out += flood();
    }
    if (m_options.noiseAroundReplies) {
        out += m_options.noiseBytes;
    }
    out += reply.output;
    if (reply.completed) {
        for (const auto& [pattern, bytes] : m_options.chatter) {
            if (matchesPattern(pattern, *reply.completed)) {
                out += bytes;
            }
        }
    }
    if (noisy && m_options.noiseBeforePrompt) {
        out += m_options.noiseBytes;
    }
    out += ConsoleSession::toTerminal(m_options.promptPrefix);
    out += reply.prompt;
    if (noisy && !m_options.noiseBeforePrompt) {
        out += m_options.noiseBytes;
    }
    if (m_options.noiseAroundReplies) {
        out += m_options.noiseBytes;
    }
    if (floods && !m_options.floodBeforeReply) {
        out += flood();
    }
    if (m_options.splitCharacterPause.count() > 0) {
        const std::string_view replied = std::string_view(out).substr(start);
        if (const auto at = firstMultibyteCharacter(replied)) {
            // One past the lead byte, so the pause falls inside the character: with start 10 and
            // the character at 4, the split is 15, and the lead byte at index 14 is the last one
            // sent before the pause.
            output.splits.push_back(start + *at + 1);
        }
    }
    if (reply.completed) {
        for (const auto& [pattern, bytes] : m_options.chatterLater) {
            if (matchesPattern(pattern, *reply.completed)) {
                // out.size() is the end of this reply, so the delay starts only when its prompt
                // and trailing extras have been written.
                output.later.push_back(Later{out.size(), m_options.chatterLaterDelay, bytes, {}});
            }
        }
        m_commands.push_back(*reply.completed);
        if (matchesCommand(m_options.hangupAfter, *reply.completed)) {
            m_hangupRequested = true;
        }
    }
}

// Makes exactly floodBytes bytes. As text, 50 bytes are one 45-byte line followed by "flood",
// whose last two letters are then overwritten by the line end, so the length stays 50.
std::string SimulatedDevice::flood() const
{
    static constexpr std::string_view kText = "flood 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
    std::string bytes;
    bytes.reserve(m_options.floodBytes);
    for (std::size_t i = 0; i < m_options.floodBytes; ++i) {
        // 0x80..0xFF: stray continuation bytes and truncated sequences, never valid UTF-8.
        bytes += m_options.floodKind == FloodKind::Text ? kText[i % kText.size()]
                                                        : static_cast<char>(0x80 + i % 0x80);
    }
    // Text comes as log lines: the last one is ended too, so the reply starts a line of its own.
    if (m_options.floodKind == FloodKind::Text && bytes.size() >= 2) {
        bytes.replace(bytes.size() - 2, 2, "\r\n");
    }
    return bytes;
}

void SimulatedDevice::completeRestartIfDue(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_restartDue || now < *m_restartDue) {
        return;
    }
    // Clearing the time makes the restart happen once; left set, it would also keep the worker's
    // timeout at 0. The sealed file is written here and not when the key was stored.
    m_restartDue.reset();
    m_serviceRunning = true;
    if (m_storedKey) {
        m_filesystem.writeFile(kSealedKey, sealKey(*m_storedKey));
    }
    markChanged();
}

void SimulatedDevice::wakeWorker()
{
    // Callers hold m_mutex, which keeps the eventfd open.
    const std::uint64_t one = 1;
    // An eventfd write of 1 only fails on counter overflow, which cannot happen here.
    [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
}

// Takes effect when the worker next passes nextTimeout(); replies go on gathering in the outbox
// meanwhile.
void SimulatedDevice::holdOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputHeld = true;
}

void SimulatedDevice::releaseOutput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputHeld = false;
    // The worker may be asleep without a time limit, as it does not watch for room to write while
    // output is held.
    wakeWorker();
}

// The count lets waitFor() notice a change made while it was not waiting; a notification alone
// would be lost then.
void SimulatedDevice::markChanged()
{
    // Callers hold m_mutex.
    ++m_generation;
    m_changed.notify_all();
}

std::string SimulatedDevice::slavePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slavePath;
}

std::string SimulatedDevice::linkPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_linkPath;
}

// This and the accessors below return copies made under the lock, as the worker may go on changing
// the originals.
std::string SimulatedDevice::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Bytes the pty has accepted, whether or not the client has read them.
std::string SimulatedDevice::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::vector<std::string> SimulatedDevice::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> SimulatedDevice::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::vector<std::string>> SimulatedDevice::executed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executed;
}

// Filled as soon as a key is accepted, before a restart has sealed it into its file.
std::optional<std::string> SimulatedDevice::storedKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storedKey;
}

bool SimulatedDevice::exists(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesystem.exists(path);
}

std::optional<std::string> SimulatedDevice::fileContent(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesystem.readFile(path);
}

std::optional<std::vector<std::string>> SimulatedDevice::listDirectory(
    const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesystem.list(path);
}

bool SimulatedDevice::isLoggedIn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session.isLoggedIn();
}

bool SimulatedDevice::isServiceRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceRunning;
}

bool SimulatedDevice::isRestartPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restartDue.has_value();
}

// Set by a requested hang-up or a broken line; stop() alone does not set it.
bool SimulatedDevice::isHungUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hungUp;
}

// Runs condition on the calling thread without m_mutex, because conditions such as isSettled()
// lock it themselves.
bool SimulatedDevice::waitFor(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Noted before condition runs: a change made during the check then differs from seen, and
        // wait_until() returns at once instead of sleeping through it.
        const std::uint64_t seen = m_generation;
        lock.unlock();
        if (condition()) {
            return true;
        }
        lock.lock();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) {
            lock.unlock();
            // One last look after the deadline, so a condition that has just come true still
            // counts.
            return condition();
        }
    }
}

bool SimulatedDevice::waitForReceived(std::string_view bytes,
                                      std::chrono::milliseconds timeout) const
{
    // Searches everything received since the start, so bytes that came before the call count too.
    return waitFor([&] { return received().find(bytes) != std::string::npos; }, timeout);
}

// Settled means that no input is waiting or being answered and that nothing more can be sent right
// now. Without an open line it is true, so waiters are not kept. Delayed bytes not yet in the
// outbox do not count.
bool SimulatedDevice::isSettled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pty || m_hungUp || !m_pty->isMasterOpen()) {
        return true;
    }
    if (m_reading) {
        return false;
    }
    // The worker takes m_mutex before it reads, so no input is half read now.
    pollfd pfd{m_pty->masterFd(), POLLIN, 0};
    if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & POLLIN) != 0) {
        return false;
    }
    // What is left waits for its time, or for the client to make room on the line.
    return m_outboxEmpty || m_outputHeld || m_lineFull;
}

bool SimulatedDevice::waitForSettled(std::chrono::milliseconds timeout) const
{
    return waitFor([this] { return isSettled(); }, timeout);
}

bool SimulatedDevice::waitForSent(std::string_view bytes, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return sent().find(bytes) != std::string::npos; }, timeout);
}

bool SimulatedDevice::waitForExecuted(const std::string& program,
                                      std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&] {
            const auto commands = executed();
            return std::any_of(commands.begin(), commands.end(), [&](const auto& argv) {
                // The name must equal the first argument exactly; the empty test comes first
                // because front() needs an element.
                return !argv.empty() && argv.front() == program;
            });
        },
        timeout);
}

}  // namespace devicesim
