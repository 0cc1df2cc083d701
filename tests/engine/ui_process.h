// A stand-in for the user-interface process: a child process that runs until
// the test ends it, either by letting it exit (its input pipe closes) or by
// killing it. On POSIX a fork that reads the pipe; on Windows this test
// program running only UiProcessChild.DISABLED_RunsUntilItsInputCloses with
// the pipe as its standard input. One at a time: a later fork would inherit
// this one's end of the pipe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>

#include <string>
#else
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lmx_test {

class UiProcess {
public:
#if defined(_WIN32)
    UiProcess() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE child_input = nullptr;
        if (!CreatePipe(&child_input, &pipe_, &inherit, 0)) {
            ADD_FAILURE() << "CreatePipe: error " << GetLastError();
            return;
        }
        SetHandleInformation(pipe_, HANDLE_FLAG_INHERIT, 0);
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(path) +
                               L"\" --gtest_also_run_disabled_tests "
                               L"--gtest_filter=UiProcessChild.DISABLED_RunsUntilItsInputCloses";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        if (!CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info_)) {
            ADD_FAILURE() << "CreateProcessW: error " << GetLastError();
        } else {
            CloseHandle(info_.hThread);
        }
        CloseHandle(child_input);
    }
    ~UiProcess() {
        if (info_.hProcess != nullptr) {
            kill();
            WaitForSingleObject(info_.hProcess, INFINITE);
            CloseHandle(info_.hProcess);
        }
        end_input();
    }
    uint32_t pid() const { return info_.dwProcessId; }
    // Closes the child's input: it returns from main.
    void exit() { end_input(); }
    void kill() { TerminateProcess(info_.hProcess, 9); }

private:
    void end_input() {
        if (pipe_ != nullptr) CloseHandle(pipe_);
        pipe_ = nullptr;
    }
    HANDLE pipe_ = nullptr;
    PROCESS_INFORMATION info_{};
#else
    UiProcess() {
        int ends[2];
        if (pipe(ends) != 0) {
            ADD_FAILURE() << "pipe: errno " << errno;
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ends[1]);
            char byte;
            for (;;) {
                const ssize_t got = read(ends[0], &byte, 1);
                if (got == 0 || (got < 0 && errno != EINTR)) _exit(0);
            }
        }
        ::close(ends[0]);
        pipe_ = ends[1];
    }
    ~UiProcess() {
        if (pid_ > 0) {
            kill();
            waitpid(pid_, nullptr, 0);
        }
        end_input();
    }
    uint32_t pid() const { return static_cast<uint32_t>(pid_); }
    // Closes the child's input: it exits with status 0.
    void exit() { end_input(); }
    // Ends the child with SIGKILL (a zombie until the object goes).
    void kill() { ::kill(pid_, SIGKILL); }

private:
    void end_input() {
        if (pipe_ >= 0) ::close(pipe_);
        pipe_ = -1;
    }
    pid_t pid_ = -1;
    int pipe_ = -1;
#endif
};

}  // namespace lmx_test
