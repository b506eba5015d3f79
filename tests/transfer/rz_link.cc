#include "tests/transfer/rz_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/host/sim.h"

namespace {

constexpr uint64_t kPumpIntervalUs = 200;
// Virtual time the clock may be ahead of real time × speedup before it waits.
constexpr double kSlackUs = 200000;

double RealSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void Reap(RzLink* link, bool wait) {
  if (link->exited || link->pid <= 0) return;
  int status = 0;
  pid_t r = waitpid(link->pid, &status, wait ? 0 : WNOHANG);
  if (r == link->pid) {
    link->exited = true;
    link->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

void FlushToRz(RzLink* link) {
  while (!link->pending_out.empty() && link->to_rz >= 0) {
    ssize_t n = write(link->to_rz, link->pending_out.data(), link->pending_out.size());
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) return;
      // rz has closed its input: nothing more reaches it.
      link->pending_out.clear();
      return;
    }
    link->pending_out.erase(0, size_t(n));
  }
}

void ReadFromRz(RzLink* link) {
  if (link->from_rz < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(link->from_rz, buffer, sizeof(buffer));
    if (n <= 0) return;
    link->received += uint64_t(n);
    if (!link->stalled) UartModelSend(link->model, std::string(buffer, size_t(n)));
  }
}

// Bytes on their way to rz beyond which the line waits for it, as a real line holds only what
// it carries: a host under load that is slow to run rz must not pile up data on the line.
constexpr size_t kLineHolds = 2048;

// Holds the virtual clock back to at most `speedup` times real time while rz listens, and while
// rz has not taken what the line holds.
void Couple(RzLink* link) {
  if (link->stalled || link->exited) return;
  while (link->pending_out.size() > kLineHolds && !link->exited && link->to_rz >= 0) {
    pollfd p = {link->to_rz, POLLOUT, 0};
    poll(&p, 1, 20);
    FlushToRz(link);
    Reap(link, false);
  }
  for (;;) {
    double real_us = (RealSeconds() - link->start_real_s) * 1e6;
    double virtual_us = double(SimNowMicros() - link->start_virtual_us);
    double ahead = virtual_us - real_us * link->config.speedup - kSlackUs;
    if (ahead <= 0) return;
    int ms = int(ahead / link->config.speedup / 1000) + 1;
    pollfd p = {link->from_rz, POLLIN, 0};
    poll(&p, 1, std::min(ms, 20));
    if (p.revents & POLLIN) return;
  }
}

void Pump(void* context) {
  RzLink* link = static_cast<RzLink*>(context);
  FlushToRz(link);
  ReadFromRz(link);
  Reap(link, false);
  Couple(link);
  SimScheduleAt(SimNowMicros() + kPumpIntervalUs, Pump, link);
}

void Stall(RzLink* link, int signal_number) {
  link->stalled = true;
  link->pending_out.clear();
  if (link->pid > 0 && !link->exited) kill(link->pid, signal_number);
}

// One byte from the chip on its way to rz.
void Transmitted(void* context, uint8_t byte) {
  RzLink* link = static_cast<RzLink*>(context);
  ++link->line_bytes;
  uint64_t offset = link->sent++;
  const RzLinkConfig& c = link->config;
  bool at = link->next_offset < c.offsets.size() && c.offsets[link->next_offset] == offset;
  if (at) ++link->next_offset;
  if (link->stalled) return;
  std::string out(1, char(byte));
  if (at) {
    switch (c.fault) {
      case LineFault::kNone:
        break;
      case LineFault::kFlipBit:
        out[0] = char(byte ^ 0x08);
        break;
      case LineFault::kDropByte:
        out.clear();
        break;
      case LineFault::kDuplicateByte:
        out.push_back(char(byte));
        break;
      case LineFault::kNoiseBurst: {
        std::string noise;
        for (int i = 0; i < c.burst; ++i) {
          link->noise_seed = link->noise_seed * 1103515245u + 12345u;
          noise.push_back(char(link->noise_seed >> 16));
        }
        out = noise + out;
        break;
      }
      case LineFault::kStallWithCts:
        UartModelSetCts(link->model, false);
        Stall(link, SIGSTOP);
        return;
      case LineFault::kSilence:
        Stall(link, SIGSTOP);
        return;
      case LineFault::kCancel:
        if (link->pid > 0 && !link->exited) kill(link->pid, SIGINT);
        break;
      case LineFault::kVanish:
        Stall(link, SIGKILL);
        return;
    }
  }
  link->pending_out += out;
}

}  // namespace

void RzLinkAttachFds(RzLink* link, UartModel* model, int from_peer, int to_peer) {
  signal(SIGPIPE, SIG_IGN);
  link->model = model;
  link->to_rz = to_peer;
  link->from_rz = from_peer;
  fcntl(link->to_rz, F_SETFL, O_NONBLOCK);
  fcntl(link->from_rz, F_SETFL, O_NONBLOCK);
  link->start_virtual_us = SimNowMicros();
  link->start_real_s = RealSeconds();
  UartModelObserver observer;
  observer.context = link;
  observer.transmitted = Transmitted;
  UartModelSetObserver(model, observer);
  SimScheduleAt(SimNowMicros() + kPumpIntervalUs, Pump, link);
}

void RzLinkStart(RzLink* link, UartModel* model, const std::string& dir) {
  // Before the fork: rz inherits it, and reports a vanished line as an error of its own.
  signal(SIGPIPE, SIG_IGN);
  link->dir = dir;
  link->stderr_path = dir + "/../rz-messages.txt";
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    int err = open(link->stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    close(in_pipe[1]);
    close(out_pipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("rz"));
    for (const std::string& a : link->config.rz_args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("rz", argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  link->pid = pid;
  // A small pipe, so that what waits for rz stays what a line would hold.
  fcntl(in_pipe[1], F_SETPIPE_SZ, 4096);
  RzLinkAttachFds(link, model, out_pipe[0], in_pipe[1]);
}

int RzLinkFinish(RzLink* link, uint64_t limit_us) {
  uint64_t end = SimNowMicros() + limit_us;
  if (link->stalled && !link->exited && link->pid > 0) kill(link->pid, SIGKILL);
  while (!link->exited && SimNowMicros() < end) SimAdvance(1000);
  if (!link->exited && link->pid > 0) {
    kill(link->pid, SIGKILL);
    Reap(link, true);
    link->exit_status = -1;
  }
  SimCancelTimer(Pump, link);
  UartModelSetObserver(link->model, UartModelObserver());
  if (link->to_rz >= 0) close(link->to_rz);
  if (link->from_rz >= 0) close(link->from_rz);
  link->to_rz = link->from_rz = -1;
  return link->exit_status;
}

std::string RzLinkMessages(const RzLink* link) {
  std::ifstream in(link->stderr_path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
