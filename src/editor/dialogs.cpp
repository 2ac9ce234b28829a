/*
 * Runs zenity as a child process and turns its answer into an open or a save. service_dialogs
 * takes a request from DialogReq, has the backend show it and keeps the PendingDialog, then polls
 * that on later frames until it yields a result. A reader thread waits on the pipe and the child,
 * so the frame does not; the two meet in an atomic flag and a mutex. A dialog that fails to start
 * takes the same path as a cancelled one.
 */
#include "editor/dialogs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"

extern char** environ;

namespace composite_editor {
namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::composite_editor");

// A dialog that ended before it was shown.
class Finished final : public PendingDialog {
 public:
  // The outer optional is filled and the inner one empty, which the poller reads as closed without
  // a choice.
  std::optional<std::optional<std::filesystem::path>> poll() override { return std::optional<std::filesystem::path>{}; }
};

// zenity in a child process; its standard output is the chosen path. The
// reader thread owns the pipe and reaps the child; the frame polls the result.
class ZenityDialog final : public PendingDialog {
 public:
  ZenityDialog(pid_t pid, int out) : pid_(pid) {
    // Started in the constructor's body, when done_, mu_ and result_ exist; they are declared
    // after reader_ and the thread uses them.
    reader_ = kelvo::spawn_named("kelvo-file-dialog", [this, out] { read_all(out); });
  }
  ~ZenityDialog() override {
    // The editor closing with the dialog still open: end the dialog too.
    // The child leads its own process group, so whatever it started goes too
    // and the pipe closes.
    if (!done_.load(std::memory_order_acquire)) ::kill(-pid_, SIGTERM);
    // The thread uses this object's members, so it has to end before they are destroyed.
    if (reader_.joinable()) reader_.join();
  }
  std::optional<std::optional<std::filesystem::path>> poll() override {
    // Pairs with the release store at the end of read_all: a frame that sees true also sees the
    // finished result.
    if (!done_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mu_);
    return result_;
  }

 private:
  void read_all(int out) {
    std::string text;
    char buf[4096];
    for (;;) {
      // Blocks until zenity writes or the last write end closes; zero bytes mean the end. A signal
      // interrupting the call is no end, so it is retried.
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(out);
    int status = 0;
    // Collects the exit status and keeps the child from remaining a zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    {
      std::lock_guard lock(mu_);
      // zenity answers 0 with a path, 1 on cancel; anything else is no choice.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty()) result_ = std::filesystem::path(text);
    }
    done_.store(true, std::memory_order_release);
  }

  pid_t pid_;
  std::thread reader_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::optional<std::filesystem::path> result_;
};

class ZenityBackend final : public DialogBackend {
 public:
  std::unique_ptr<PendingDialog> show(const DialogSpec& request) override {
    const std::vector<std::string> argv = zenity_args(request);
    std::vector<char*> args;
    // The pointers lead into argv's strings, so argv must stay alive and unchanged until the spawn
    // call returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy made by dup2 becomes its
    // standard output. The parent closes its own write end after the spawn, or the reader would
    // never see the end of the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      logger->warn("finestra di dialogo non aperta: {}", std::error_code(errno, std::generic_category()).message());
      return std::make_unique<Finished>();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Zero makes a new group numbered like the child, which is what the destructor's kill relies
    // on; the editor's own group is not hit.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawnp returns its error code instead of setting errno, so the message is built from
    // err.
    if (err != 0) {
      ::close(fds[0]);
      logger->warn("finestra di dialogo non aperta: zenity: {}", std::error_code(err, std::generic_category()).message());
      return std::make_unique<Finished>();
    }
    return std::make_unique<ZenityDialog>(pid, fds[0]);
  }
};

}  // namespace

std::shared_ptr<DialogBackend> zenity_backend() { return std::make_shared<ZenityBackend>(); }

std::string save_name(std::string_view composite_name) {
  std::string name(composite_name.empty() ? std::string_view("untitled") : composite_name);
  for (char& c : name) {
    // The cast keeps UTF-8 bytes from 0x80 up, negative where char is signed, from passing for
    // control characters. "props/barrel" gives "props_barrel.json".
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return name + ".json";
}

std::vector<std::string> zenity_args(const DialogSpec& request) {
  std::vector<std::string> args{"zenity", "--file-selection"};
  // A trailing separator makes zenity start inside the folder.
  std::string start = (request.folder / "").string();
  if (request.kind == DialogReq::SaveAs) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    // Folder and name are joined into one start path: "assets/composites" and "crate.json" give
    // "--filename=assets/composites/crate.json".
    start = (request.folder / request.suggested_name).string();
  }
  args.push_back("--filename=" + start);
  args.push_back("--file-filter=Composite JSON | *.json");
  return args;
}

void service_dialogs(engine::ResMut<Dialogs> dialogs, engine::ResMut<DialogReq> req, engine::ResMut<Doc> doc) {
  // Read first: an idle frame marks nothing changed.
  if (!dialogs.read().pending && req.read() == DialogReq::None) return;
  Dialogs& d = *dialogs;
  // While a dialog is open a new request is left in req, and is taken up in a frame after that
  // dialog has ended.
  if (!d.pending) {
    const DialogReq kind = req.read();
    *req = DialogReq::None;
    // The request is already cleared, so without a backend it is dropped rather than tried again
    // each frame.
    if (!d.backend) return;
    std::error_code ec;
    std::filesystem::create_directories(d.folder, ec);  // the dialog opens without it too
    DialogSpec request{kind, d.folder, {}};
    if (kind == DialogReq::SaveAs) request.suggested_name = save_name(doc.read().def.name);
    d.kind = kind;
    d.pending = d.backend->show(request);
    return;
  }
  auto result = d.pending->poll();
  if (!result) return;
  // The kind is copied before the state is cleared. The result is a local value, so the chosen
  // path outlives the dialog destroyed on the next line.
  const DialogReq kind = d.kind;
  d.pending.reset();
  d.kind = DialogReq::None;
  if (!*result) return;  // cancelled
  const std::filesystem::path& file = **result;
  if (kind == DialogReq::Open) {
    // Loaded into a local first: a file that cannot be read leaves the current document as it is.
    auto read = composite::load(file);
    if (!read) {
      logger->error("apertura fallita: {}", read.error().chain());
      return;
    }
    doc->open(std::move(*read), file);
  } else if (kind == DialogReq::SaveAs) {
    // Writes the document as it is now, including edits made while the dialog was open.
    save_doc(*doc, file);
  }
}

}  // namespace composite_editor
