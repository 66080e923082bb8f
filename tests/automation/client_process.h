// The test client (tests/automation/client) as a process of its own, driven a command line at
// a time. While it waits for an answer the program's loop runs (when the program runs in the
// test's own process), so the program can serve the calls the command makes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "qk_drive.h"
#include "qklib.h"

namespace velmotest {

// The fields of a tab-separated line.
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

class ClientProcess {
 public:
  // inProcess: the program runs in this process, and its loop serves the client's calls.
  explicit ClientProcess(bool inProcess = true) : inProcess_(inProcess) {}
  ~ClientProcess() { Stop(); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // Starts the client; its unique bus name, "" when it did not come up.
  std::string Start(const std::vector<std::string>& environment = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
      const std::string exe = std::string(VELMO_BUILD_DIR) + "/velmo_test_client";
      execl(exe.c_str(), exe.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toClient_ = in[1];
    fromClient_ = out[0];
    fcntl(fromClient_, F_SETFL, O_NONBLOCK);
    const std::vector<std::string> ready = Fields(ReadLine(20000));
    return ready.size() == 2 && ready[0] == "ready" ? ready[1] : "";
  }

  // Sends one command (fields joined by tabs) and gives its answer line ("" when none came in
  // time).
  std::string Send(const std::vector<std::string>& fields, LONG timeoutMs = 60000) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    line += "\n";
    if (write(toClient_, line.data(), line.size()) != (ssize_t)line.size()) return "";
    return ReadLine(timeoutMs);
  }
  std::vector<std::string> Ask(const std::vector<std::string>& fields, LONG timeoutMs = 60000) {
    return Fields(Send(fields, timeoutMs));
  }

  // The client leaves the bus and ends; 1 when it ended by itself.
  int Stop() {
    if (pid_ <= 0) return 0;
    Send({"quit"}, 2000);
    int ended = 0;
    for (int i = 0; i < 400 && !ended; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) ended = 1;
      else if (inProcess_ && GetEnvironmentQk()) QkRunUntilQk([](void*) { return 0; }, 10, nullptr);
      else usleep(10000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(toClient_);
    close(fromClient_);
    pid_ = -1;
    return ended;
  }

 private:
  std::string ReadLine(LONG timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > until) return "";
      char chunk[4096];
      const ssize_t n = read(fromClient_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, (size_t)n);
        continue;
      }
      if (n == 0) return "";  // the client is gone
      if (inProcess_ && GetEnvironmentQk()) {
        QkRunUntilQk([](void*) { return 0; }, 5, nullptr);
      } else {
        pollfd p{fromClient_, POLLIN, 0};
        poll(&p, 1, 50);
      }
    }
  }

  bool inProcess_;
  pid_t pid_ = -1;
  int toClient_ = -1, fromClient_ = -1;
  std::string buffer_;
};

}  // namespace velmotest
