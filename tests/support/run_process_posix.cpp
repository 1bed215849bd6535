// The POSIX runner: fork and execve, with each extra input on its own
// descriptor number (dup2) and the outputs collected through poll().
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/run_process.h"

// Runs a child program and collects its exit code and both outputs. The pipes, the input writer
// threads and the argument and environment arrays are all prepared before the fork. The child then
// only moves descriptors into place and calls execve. The parent closes its copies of the child's
// ends, reads both outputs until they end, joins the writers and reaps the child, in that order.
extern char** environ;

namespace qiv::test {

namespace {

// A write may take only part of the text, so the loop resumes at `done`. Errors such as EPIPE end
// it quietly, because a child may exit without reading its input.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// A pipe whose read end yields the text; a thread writes it, so texts of
// any size pass without the parent blocking on a full pipe.
int pipeWithText(const std::string& text, std::vector<std::thread>& writers) {
    int fds[2];
    // Without O_CLOEXEC the child would inherit the write end of its own input and never see it
    // end.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int writeEnd = fds[1];
    writers.emplace_back([writeEnd, text] {
        writeAll(writeEnd, text);
        ::close(writeEnd);
    });
    return fds[0];
}

}  // namespace

std::string cliPath() { return std::string(QIV_BIN_DIR) + "/vellum-cli"; }

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A child that exits without reading all its input must not kill the
    // test with SIGPIPE; the writer just sees EPIPE.
    static const bool sigpipeIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipeIgnored;
    std::vector<std::thread> writers;
    const int inFd = pipeWithText(options.input, writers);
    std::map<int, int> extra;
    for (const auto& [target, text] : options.extraInputs) extra[target] = pipeWithText(text, writers);

    // Inherited entries whose name is in options.env are left out, so no name appears twice.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (options.env.count(name) == 0) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);
    // The pointers refer into envStrings, which must not grow from here on. Both arrays are
    // finished before the fork because allocating in the child of a threaded process can deadlock.
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        for (const auto& [target, fd] : extra) {
            // dup2 onto the same number changes nothing and would leave close-on-exec set, so that
            // case clears the flag instead.
            if (fd == target) {
                ::fcntl(fd, F_SETFD, 0);
            } else {
                ::dup2(fd, target);
            }
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the exit handlers and buffers copied from
        // the parent.
        _exit(127);
    }
    ::close(inFd);
    for (const auto& [target, fd] : extra) ::close(fd);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data still needs the read, whose zero result closes the entry;
            // poll ignores negative descriptors.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (std::thread& writer : writers) writer.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as the shell does: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace qiv::test

#endif
