#include "kelvo/update/chunk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "kelvo/base/blake3.hpp"
#include "kelvo/base/thread.hpp"

namespace update::chunk {

namespace fs = std::filesystem;

const std::array<std::uint64_t, 256> GEAR = {
    0x3b5d3c7d207e37dc, 0x784d68ba91123086, 0xcd52880f882e7298, 0xeacf8e4e19fdcca7,
    0xc31f385dfbd1632b, 0x1d5f27001e25abe6, 0x83130bde3c9ad991, 0xc4b225676e9b7649,
    0xaa329b29e08eb499, 0xb67fcbd21e577d58, 0x0027baaada2acf6b, 0xe3ef2d5ac73c2226,
    0x0890f24d6ed312b7, 0xa809e036851d7c7e, 0xf0a6fe5e0013d81b, 0x1d026304452cec14,
    0x03864632648e248f, 0xcdaacf3dcd92b9b4, 0xf5e012e63c187856, 0x8862f9d3821c00b6,
    0xa82f7338750f6f8a, 0x1e583dc6c1cb0b6f, 0x7a3145b69743a7f1, 0xabb20fee404807eb,
    0xb14b3cfe07b83a5d, 0xb9dc27898adb9a0f, 0x3703f5e91baa62be, 0xcf0bb866815f7d98,
    0x3d9867c41ea9dcd3, 0x1be1fa65442bf22c, 0x14300da4c55631d9, 0xe698e9cbc6545c99,
    0x4763107ec64e92a5, 0xc65821fc65696a24, 0x76196c064822f0b7, 0x485be841f3525e01,
    0xf652bc9c85974ff5, 0xcad8352face9e3e9, 0x2a6ed1dceb35e98e, 0xc6f483badc11680f,
    0x3cfd8c17e9cf12f1, 0x89b83c5e2ea56471, 0xae665cfd24e392a9, 0xec33c4e504cb8915,
    0x3fb9b15fc9fe7451, 0xd7fd1fd1945f2195, 0x31ade0853443efd8, 0x255efc9863e1e2d2,
    0x10eab6008d5642cf, 0x46f04863257ac804, 0xa52dc42a789a27d3, 0xdaaadf9ce77af565,
    0x6b479cd53d87febb, 0x6309e2d3f93db72f, 0xc5738ffbaa1ff9d6, 0x6bd57f3f25af7968,
    0x67605486d90d0a4a, 0xe14d0b9663bfbdae, 0xb7bbd8d816eb0414, 0xdef8a4f16b35a116,
    0xe7932d85aaaffed6, 0x08161cbae90cfd48, 0x855507beb294f08b, 0x91234ea6ffd399b2,
    0xad70cf4b2435f302, 0xd289a97565bc2d27, 0x8e558437ffca99de, 0x96d2704b7115c040,
    0x0889bbcdfc660e41, 0x5e0d4e67dc92128d, 0x72a9f8917063ed97, 0x438b69d409e016e3,
    0xdf4fed8a5d8a4397, 0x00f41dcf41d403f7, 0x4814eb038e52603f, 0x9dafbacc58e2d651,
    0xfe2f458e4be170af, 0x4457ec414df6a940, 0x06e62f1451123314, 0xbd1014d173ba92cc,
    0xdef318e25ed57760, 0x9fea0de9dfca8525, 0x459de1e76c20624b, 0xaeec189617e2d666,
    0x126a2c06ab5a83cb, 0xb1321532360f6132, 0x65421503dbb40123, 0x2d67c287ea089ab3,
    0x6c93bff5a56bd6b6, 0x4ffb2036cab6d98d, 0xce7b785b1be7ad4f, 0xedb42ef6189fd163,
    0xdc905288703988f6, 0x365f9c1d2c691884, 0xc640583680d99bfe, 0x3cd4624c07593ec6,
    0x7f1ea8d85d7c5805, 0x014842d480b57149, 0x0b649bcb5a828688, 0xbcd5708ed79b18f0,
    0xe987c862fbd2f2f0, 0x982731671f0cd82c, 0xbaf13e8b16d8c063, 0x8ea3109cbd951bba,
    0xd141045bfb385cad, 0x2acbc1a0af1f7d30, 0xe6444d89df03bfdf, 0xa18cc771b8188ff9,
    0x9834429db01c39bb, 0x214add07fe086a1f, 0x8f07c19b1f6b3ff9, 0x56a297b1bf4ffe55,
    0x94d558e493c54fc7, 0x40bfc24c764552cb, 0x931a706f8a8520cb, 0x32229d322935bd52,
    0x2560d0f5dc4fefaf, 0x9dbcc48355969bb6, 0x0fd81c3985c0b56a, 0xe03817e1560f2bda,
    0xc1bb4f81d892b2d5, 0xb0c4864f4e28d2d7, 0x3ecc49f9d9d6c263, 0x51307e99b52ba65e,
    0x8af2b688da84a752, 0xf5d72523b91b20b6, 0x6d95ff1ff4634806, 0x562f21555458339a,
    0xc0ce47f889336346, 0x487823e5089b40d8, 0xe4727c7ebc6d9592, 0x5a8f7277e94970ba,
    0xfca2f406b1c8bb50, 0x5b1f8a95f1791070, 0xd304af9fc9028605, 0x5440ab7fc930e748,
    0x312d25fbca2ab5a1, 0x10f4a4b234a4d575, 0x90301d55047e7473, 0x3b6372886c61591e,
    0x293402b77c444e06, 0x451f34a4d3e97dd7, 0x3158d814d81bc57b, 0x034942425b9bda69,
    0xe2032ff9e532d9bb, 0x62ae066b8b2179e5, 0x9545e10c2f8d71d8, 0x7ff7483eb2d23fc0,
    0x00945fcebdc98d86, 0x8764bbbe99b26ca2, 0x1b1ec62284c0bfc3, 0x58e0fcc4f0aa362b,
    0x5f4abefa878d458d, 0xfd74ac2f9607c519, 0xa4e3fb37df8cbfa9, 0xbf697e43cac574e5,
    0x86f14a3f68f4cd53, 0x24a23d076f1ce522, 0xe725cd8048868cc8, 0xbf3c729eb2464362,
    0xd8f6cd57b3cc1ed8, 0x6329e52425541577, 0x62aa688ad5ae1ac0, 0x0a242566269bf845,
    0x168b1a4753aca74b, 0xf789afefff2e7e3c, 0x6c3362093b6fccdb, 0x4ce8f50bd28c09b2,
    0x006a2db95ae8aa93, 0x975b0d623c3d1a8c, 0x18605d3935338c5b, 0x5bb6f6136cad3c71,
    0x0f53a20701f8d8a6, 0xab8c5ad2e7e93c67, 0x40b5ac5127acaa29, 0x8c7bf63c2075895f,
    0x78bd9f7e014a805c, 0xb2c9e9f4f9c8c032, 0xefd6049827eb91f3, 0x2be459f482c16fbd,
    0xd92ce0c5745aaa8c, 0x0aaa8fb298d965b9, 0x2b37f92c6c803b15, 0x8c54a5e94e0f0e78,
    0x95f9b6e90c0a3032, 0xe7939faa436c7874, 0xd16bfe8f6a8a40c9, 0x44982b86263fd2fa,
    0xe285fb39f984e583, 0x779a8df72d7619d3, 0xf2d79a8de8d5dd1e, 0xd1037354d66684e2,
    0x004c82a4e668a8e5, 0x31d40a7668b044e6, 0xd70578538bd02c11, 0xdb45431078c5f482,
    0x977121bb7f6a51ad, 0x73d5ccbd34eff8dd, 0xe437a07d356e17cd, 0x47b2782043c95627,
    0x9fb251413e41d49a, 0xccd70b60652513d3, 0x1c95b31e8a1b49b2, 0xcae73dfd1bcb4c1b,
    0x34d98331b1f5b70f, 0x784e39f22338d92f, 0x18613d4a064df420, 0xf1d8dae25f0bcebe,
    0x33f77c15ae855efc, 0x3c88b3b912eb109c, 0x956a2ec96bafeea5, 0x1aa005b5e0ad0e87,
    0x5500d70527c4bb8e, 0xe36c57196421cc44, 0x13c4d286cc36ee39, 0x5654a23d818b2a81,
    0x77b1dc13d161abdc, 0x734f44de5f8d5eb5, 0x60717e174a6c89a2, 0xd47d9649266a211e,
    0x5b13a4322bb69e90, 0xf7669609f8b5fc3c, 0x21e6ac55bedcdac9, 0x9b56b62b61166dea,
    0xf48f66b939797e9c, 0x35f332f9c0e6ae9a, 0xcc733f6a9a878db0, 0x3da161e41cc108c2,
    0xb7d74ae535914d51, 0x4d493b0b11d36469, 0xce264d1dfba9741a, 0xa9d1f2dc7436dc06,
    0x70738016604c2a27, 0x231d36e96e93f3d5, 0x7666881197838d19, 0x4a2a83090aaad40c,
    0xf1e761591668b35d, 0x7363236497f730a7, 0x301080e37379dd4d, 0x502dea2971827042,
    0xc2c5eb858f32625f, 0x786afb9edfafbdff, 0xdaee0d868490b2a4, 0x617366b3268609f6,
    0xae0e35a0fe46173e, 0xd1a07de93e824f11, 0x079b8b115ea4cca8, 0x93a99274558faebb,
    0xfb1e6e22e08a03b3, 0xea635fdba3698dd0, 0xcf53659328503a5c, 0xcde3b31e6fd5d780,
    0x8e3e4221d3614413, 0xef14d0d86bf1a22c, 0xe1d830d3f16c5ddb, 0xaabd2b2a451504e1,
};

namespace {

constexpr std::array<std::uint64_t, 256> shifted(const std::array<std::uint64_t, 256>& g) {
  std::array<std::uint64_t, 256> out{};
  for (std::size_t i = 0; i < 256; ++i) out[i] = g[i] << 1;
  return out;
}

const std::array<std::uint64_t, 256> GEAR_LS = shifted(GEAR);

std::string os_message(int err) { return std::generic_category().message(err); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// pread() until `want` bytes or the end of the file; the bytes read or -errno.
ssize_t pread_some(int fd, std::uint8_t* out, std::size_t want, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, out + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

std::string hex(const kelvo::blake3::Hash& h) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < h.size(); ++i) {
    out[2 * i] = digits[h[i] >> 4];
    out[2 * i + 1] = digits[h[i] & 15];
  }
  return out;
}

}  // namespace

std::size_t cut_point(std::span<const std::uint8_t> window) {
  const std::size_t len = window.size();
  if (len <= MIN_SIZE) return len;
  const std::uint8_t* d = window.data();
  const std::size_t limit = std::min(len, MAX_SIZE);
  const std::size_t normal = std::min(AVG_SIZE, len);
  std::uint64_t h = 0;
  std::size_t i = MIN_SIZE / 2;
  // Two bytes a step, the strict masks before the average length and the
  // loose ones after it. 0 means no cut (a cut is never before MIN_SIZE).
  auto run = [&](std::size_t end, std::uint64_t mask, std::uint64_t mask_ls) -> std::size_t {
    for (; i < end; ++i) {
      const std::size_t a = 2 * i;
      h = (h << 2) + GEAR_LS[d[a]];
      if ((h & mask_ls) == 0) return a;
      h += GEAR[d[a + 1]];
      if ((h & mask) == 0) return a + 1;
    }
    return 0;
  };
  if (std::size_t cut = run(normal / 2, MASK_S, MASK_S_LS)) return cut;
  if (std::size_t cut = run(limit / 2, MASK_L, MASK_L_LS)) return cut;
  return limit;
}

void cut_bytes(std::span<const std::uint8_t> data,
               const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& emit) {
  std::uint64_t offset = 0;
  while (!data.empty()) {
    std::size_t n = cut_point(data.first(std::min(data.size(), MAX_SIZE)));
    emit(offset, data.first(n));
    data = data.subspan(n);
    offset += n;
  }
}

Result<void> cut_file(const fs::path& path,
                      const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& emit) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return kelvo::failf("{}: {}", path.string(), os_message(errno));
  // One buffer of twice the window: bytes are moved to its front only when the
  // window would run past its end, so each byte moves at most once.
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[READ_BUFFER]);
  std::size_t start = 0, end = 0;
  bool eof = false;
  std::uint64_t offset = 0;
  for (;;) {
    if (!eof && end - start < MAX_SIZE) {
      if (start > 0) {
        std::memmove(buf.get(), buf.get() + start, end - start);
        end -= start;
        start = 0;
      }
      ssize_t n = pread_some(f.fd, buf.get() + end, READ_BUFFER - end, offset + (end - start));
      if (n < 0) return kelvo::failf("{}: chunking I/O error: {}", path.string(), os_message(static_cast<int>(-n)));
      if (static_cast<std::size_t>(n) < READ_BUFFER - end) eof = true;
      end += static_cast<std::size_t>(n);
    }
    if (start == end) return {};
    std::span<const std::uint8_t> window(buf.get() + start, std::min(end - start, MAX_SIZE));
    std::size_t n = cut_point(window);
    emit(offset, window.first(n));
    start += n;
    offset += n;
  }
}

std::string hash_bytes(std::span<const std::uint8_t> bytes) { return hex(kelvo::blake3::hash(bytes)); }

Result<std::string> hash_file(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return kelvo::failf("{}: {}", path.string(), os_message(errno));
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[READ_BUFFER]);
  kelvo::blake3::Hasher hasher;
  for (std::uint64_t offset = 0;;) {
    ssize_t n = pread_some(f.fd, buf.get(), READ_BUFFER, offset);
    if (n < 0) return kelvo::fail(os_message(static_cast<int>(-n)));
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buf.get(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
  return hex(hasher.finalize());
}

bool is_leftover_name(std::string_view name) {
  return name.ends_with(".kelvo-old") || name.ends_with(".kelvo-new");
}

bool is_update_file_name(std::string_view name) { return name == LOCAL_RECIPE_NAME || is_leftover_name(name); }

bool path_less(const fs::path& a, const fs::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0;
  }
  return ia == a.end() && ib != b.end();
}

Result<void> walk_files(const fs::path& root, const std::function<void(const fs::path&, const struct stat&)>& on_file) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return {};
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return kelvo::fail(os_message(errno));
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d.get());
      if (!e) {
        if (errno != 0) return kelvo::fail(os_message(errno));
        break;
      }
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      struct stat es {};
      if (::fstatat(::dirfd(d.get()), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0)
        return kelvo::fail(os_message(errno));
      if (S_ISLNK(es.st_mode)) continue;
      if (S_ISDIR(es.st_mode)) stack.push_back(dir / name);
      // Only regular files: a FIFO or a device would block or never end when read.
      else if (S_ISREG(es.st_mode)) on_file(dir / name, es);
    }
  }
  return {};
}

Result<std::vector<LocalFile>> scan_files(const fs::path& root) {
  std::vector<LocalFile> out;
  auto walked = walk_files(root, [&](const fs::path& p, const struct stat& st) {
    if (!is_update_file_name(p.filename().native())) out.push_back({p, static_cast<std::uint64_t>(st.st_size)});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::stable_sort(out.begin(), out.end(), [](const LocalFile& a, const LocalFile& b) {
    if (path_less(a.path, b.path)) return true;
    if (path_less(b.path, a.path)) return false;
    return a.size < b.size;
  });
  return out;
}

namespace {

// Helper threads for one run of tasks at a time, where a running task may add
// more tasks to the same run (cutting a stretch adds the naming of its
// chunks). run() returns once every task, added ones included, is done; the
// calling thread works too, and does everything when no helper could start.
class Workers {
 public:
  using Task = std::function<void()>;

  explicit Workers(unsigned threads) {
    helpers_.reserve(threads);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.push_back(kelvo::spawn_named("kelvo-chunker", [this] { serve(); }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  // The first exception a task throws is rethrown here once the run is over.
  void run(std::vector<Task> tasks) {
    std::unique_lock lock(mutex_);
    for (Task& t : tasks) queue_.push_back(std::move(t));
    unfinished_ += tasks.size();
    cv_.notify_all();
    for (;;) {
      if (!queue_.empty()) {
        run_one(lock);
      } else if (unfinished_ == 0) {
        break;
      } else {
        cv_.wait(lock);
      }
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  void run_each(std::size_t n, const std::function<void(std::size_t)>& task) {
    std::vector<Task> tasks;
    tasks.reserve(n);
    for (std::size_t i = 0; i < n; ++i) tasks.push_back([&task, i] { task(i); });
    run(std::move(tasks));
  }

  // Only from a task of the current run; an urgent task goes first in line.
  void add(Task task, bool urgent = false) {
    std::lock_guard lock(mutex_);
    if (urgent) {
      queue_.push_front(std::move(task));
    } else {
      queue_.push_back(std::move(task));
    }
    ++unfinished_;
    cv_.notify_one();
  }

  std::size_t threads() const { return helpers_.size() + 1; }

 private:
  void run_one(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failed;
    try {
      task();
    } catch (...) {
      failed = std::current_exception();
    }
    task = nullptr;
    lock.lock();
    if (failed && !error_) error_ = failed;
    if (--unfinished_ == 0) cv_.notify_all();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!queue_.empty()) {
        run_one(lock);
      } else {
        cv_.wait(lock);
      }
    }
  }

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::size_t unfinished_ = 0;
  std::exception_ptr error_;
  bool stop_ = false;
};

// The end of the chunk that starts at `at`, seen through the same window as
// cut_bytes sees it.
std::size_t next_cut(std::span<const std::uint8_t> data, std::size_t at) {
  return at + cut_point(data.subspan(at, std::min(MAX_SIZE, data.size() - at)));
}

std::string name_of(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end) {
  return hash_bytes(data.subspan(begin, end - begin));
}

// Bytes of one file in memory, starting at a true cut (the file's start or a
// confirmed chunk end). The chunks starting before `limit` are cut here, and
// each sees its whole window: `limit` leaves MAX_SIZE bytes after it unless
// the bytes run to the end of the file.
struct Region {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  bool eof = true;
  // A read still to do: `want` bytes from `offset` of `fd`, of which the file
  // had `size` when the batch was planned. Read during the cut, in pieces.
  int fd = -1;
  std::uint64_t offset = 0;
  std::size_t want = 0;
  // Whether the file may go on past `want` bytes in the next batch; otherwise
  // a file that grew during the read ends where it was read.
  bool can_continue = false;
  // Filled by cut_regions: the chunk ends (relative to bytes) and, when asked
  // for, their names.
  std::vector<std::size_t> ends;
  std::vector<std::string> names;
  int read_error = 0;

  std::span<const std::uint8_t> data() const { return {bytes, size}; }
  std::size_t limit() const { return eof ? size : size > MAX_SIZE ? size - MAX_SIZE : 0; }
};

// The true chunker run from a confirmed cut `from` until it lands on a cut
// point of a segment's speculative run (from there on both runs are the same:
// a cut depends only on the bytes since the previous cut), or until its chunks
// start past the segment.
struct Walk {
  std::size_t from = SIZE_MAX;
  std::vector<std::size_t> ends;
  std::vector<std::string> names;
  bool merged = false;
};

// Part [begin, end) of a region, cut speculatively as if `begin` were a cut.
struct Segment {
  Region* region = nullptr;
  std::size_t begin = 0, end = 0;
  // Chunk ends of the speculative run (every chunk starting before `end`) and
  // their names; "" for a chunk not named.
  std::vector<std::size_t> guessed_ends;
  std::vector<std::string> guessed_names;
  Walk walk;
  // Pieces of the region still to be read before the cut can start.
  std::atomic<int> reads_left{0};
  // How many of this segment and its left neighbour in the region are cut.
  std::atomic<int> pair_cut{0};
};

struct ReadPiece {
  Region* region;
  std::size_t at, len;
  ssize_t got = 0;
  std::vector<Segment*> unblocks;
};

constexpr std::size_t READ_PIECE = 2u << 20;
constexpr std::size_t MIN_SEGMENT = 1u << 20;

// Called with each chunk as soon as it is cut: its number in the run and its
// bounds.
using OnChunk = std::function<void(std::size_t, std::size_t, std::size_t)>;

void cut_speculatively(Segment& s, const OnChunk& on_chunk) {
  const auto data = s.region->data();
  for (std::size_t p = s.begin; p < s.end; p = s.guessed_ends.back()) {
    s.guessed_ends.push_back(next_cut(data, p));
    if (on_chunk) on_chunk(s.guessed_ends.size() - 1, p, s.guessed_ends.back());
  }
}

void walk_from(std::size_t from, Segment& s, Walk& w, const OnChunk& on_chunk) {
  const auto data = s.region->data();
  w.from = from;
  std::size_t q = from;
  auto next_guess = s.guessed_ends.begin();
  for (;;) {
    next_guess = std::lower_bound(next_guess, s.guessed_ends.end(), q);
    if (q == s.begin || (next_guess != s.guessed_ends.end() && *next_guess == q)) {
      w.merged = true;
      return;
    }
    if (q >= s.end) return;
    w.ends.push_back(next_cut(data, q));
    if (on_chunk) on_chunk(w.ends.size() - 1, q, w.ends.back());
    q = w.ends.back();
  }
}

// The segments of every region, and the pieces still to be read with the
// segments each unblocks.
std::vector<Segment> plan_segments(std::span<Region> regions, std::size_t segment, std::vector<ReadPiece>& pieces) {
  std::size_t count = 0;
  for (const Region& r : regions) count += (r.limit() + segment - 1) / segment;
  std::vector<Segment> segs(count);
  std::size_t k = 0;
  for (Region& r : regions) {
    const std::size_t first_seg = k;
    for (std::size_t b = 0; b < r.limit(); b += segment, ++k) {
      segs[k].region = &r;
      segs[k].begin = b;
      segs[k].end = std::min(b + segment, r.limit());
    }
    if (r.fd < 0) continue;
    for (std::size_t at = 0; at < r.want; at += READ_PIECE) pieces.push_back({&r, at, std::min(READ_PIECE, r.want - at), 0, {}});
    // A segment needs the bytes of its chunks: up to MAX_SIZE past its end.
    const std::size_t first_piece = pieces.size() - (r.want + READ_PIECE - 1) / READ_PIECE;
    for (std::size_t i = first_seg; i < k; ++i) {
      const std::size_t last_byte = std::min(segs[i].end + MAX_SIZE, r.size) - 1;
      for (std::size_t p = segs[i].begin / READ_PIECE; p <= last_byte / READ_PIECE; ++p) {
        pieces[first_piece + p].unblocks.push_back(&segs[i]);
        segs[i].reads_left.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  return segs;
}

// The reads and the speculative cuts, on all threads, with the naming of
// every chunk as soon as it is cut.
void read_and_cut(std::vector<Segment>& segs, std::vector<ReadPiece>& pieces, bool name, Workers& workers) {
  std::vector<Workers::Task> first;
  // Chunks are named on whichever thread is free as soon as they are cut,
  // into name slots sized beforehand for the most chunks a run can cut (all
  // but a file's last chunk are at least MIN_SIZE long).
  auto namer = [&](std::vector<std::string>& names, const Region& r, bool skip_first) -> OnChunk {
    if (!name) return {};
    return [&names, &r, skip_first, &workers](std::size_t j, std::size_t b, std::size_t e) {
      if (j > 0 || !skip_first) workers.add([&names, &r, j, b, e] { names[j] = name_of(r.data(), b, e); });
    };
  };
  if (name) {
    for (Segment& s : segs) {
      s.guessed_names.resize((s.end - s.begin) / MIN_SIZE + 2);
      s.walk.names.resize(s.guessed_names.size());
    }
  }
  auto confirm_pair = [&](std::size_t i) {
    if (i == 0 || i >= segs.size() || segs[i].begin == 0) return;
    if (segs[i].pair_cut.fetch_add(1, std::memory_order_acq_rel) != 1) return;
    Segment& s = segs[i];
    walk_from(segs[i - 1].guessed_ends.back(), s, s.walk, namer(s.walk.names, *s.region, false));
  };
  std::function<void(std::size_t)> cut = [&](std::size_t i) {
    Segment& s = segs[i];
    // The first chunk after a guessed cut is right only when the true cuts
    // pass through that very byte; it is named afterwards if they do.
    cut_speculatively(s, namer(s.guessed_names, *s.region, s.begin != 0));
    confirm_pair(i);
    confirm_pair(i + 1);
  };
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].reads_left.load(std::memory_order_relaxed) == 0) first.push_back([&cut, i] { cut(i); });
  }
  for (ReadPiece& p : pieces) {
    first.push_back([&p, &workers, &segs, &cut] {
      p.got = pread_some(p.region->fd, p.region->bytes + p.at, p.len, p.region->offset + p.at);
      // A file that shrank leaves the rest unread: the cut, done again
      // afterwards, reads zeros there meanwhile.
      const std::size_t filled = p.got < 0 ? 0 : static_cast<std::size_t>(p.got);
      if (filled < p.len) std::memset(p.region->bytes + p.at + filled, 0, p.len - filled);
      for (Segment* s : p.unblocks) {
        if (s->reads_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          const std::size_t i = static_cast<std::size_t>(s - segs.data());
          // Cutting is the longest chain of work: it goes before the reads
          // and the naming still waiting.
          workers.add([&cut, i] { cut(i); }, true);
        }
      }
    });
  }
  workers.run(std::move(first));
}

// What the reads found: the file ends at the first short piece. Returns the
// regions whose file turned out to have another size than planned.
std::vector<Region*> settle_reads(std::vector<ReadPiece>& pieces) {
  std::vector<Region*> redo;
  for (std::size_t i = 0; i < pieces.size();) {
    Region& r = *pieces[i].region;
    std::size_t got = 0;
    bool ended = false;
    for (; i < pieces.size() && pieces[i].region == &r; ++i) {
      if (pieces[i].got < 0) {
        if (r.read_error == 0) r.read_error = static_cast<int>(-pieces[i].got);
      } else if (!ended) {
        got += static_cast<std::size_t>(pieces[i].got);
        ended = static_cast<std::size_t>(pieces[i].got) < pieces[i].len;
      }
    }
    r.fd = -1;
    if (r.read_error == 0 && got != r.size) {
      r.size = got;
      r.eof = got < r.want || !r.can_continue;
      redo.push_back(&r);
    }
  }
  return redo;
}

// One pass in order: what was confirmed is kept, the rest cut again with the
// true chunker.
void keep_confirmed(std::vector<Segment>& segs, const std::vector<Region*>& redo, bool name) {
  for (Segment& s : segs) {
    Region& r = *s.region;
    if (r.read_error != 0 || std::find(redo.begin(), redo.end(), &r) != redo.end()) continue;
    if (name) s.guessed_names.resize(s.guessed_ends.size());
    if (s.begin == 0) {
      r.ends = std::move(s.guessed_ends);
      r.names = std::move(s.guessed_names);
      continue;
    }
    const std::size_t cur = r.ends.back();
    if (s.walk.from != cur) {
      s.walk = Walk();
      walk_from(cur, s, s.walk, {});
    }
    Walk& w = s.walk;
    r.ends.insert(r.ends.end(), w.ends.begin(), w.ends.end());
    if (name) {
      w.names.resize(w.ends.size());
      std::move(w.names.begin(), w.names.end(), std::back_inserter(r.names));
    }
    if (w.merged) {
      const auto from = std::upper_bound(s.guessed_ends.begin(), s.guessed_ends.end(), r.ends.back()) - s.guessed_ends.begin();
      r.ends.insert(r.ends.end(), s.guessed_ends.begin() + from, s.guessed_ends.end());
      if (name) std::move(s.guessed_names.begin() + from, s.guessed_names.end(), std::back_inserter(r.names));
    }
  }
}

// Chunks still without a name, named last on all threads.
void name_the_rest(std::span<Region> regions, Workers& workers) {
  struct Unnamed {
    Region* region;
    std::size_t i;
  };
  std::vector<Unnamed> unnamed;
  for (Region& r : regions) {
    for (std::size_t i = 0; i < r.ends.size(); ++i) {
      if (r.names[i].empty()) unnamed.push_back({&r, i});
    }
  }
  workers.run_each(unnamed.size(), [&](std::size_t j) {
    Region& r = *unnamed[j].region;
    const std::size_t i = unnamed[j].i;
    r.names[i] = name_of(r.data(), i == 0 ? 0 : r.ends[i - 1], r.ends[i]);
  });
}

// Cuts (and names, when asked) every region on all threads, in one run of
// tasks: pieces of the regions still unread are read, each segment is cut
// speculatively once its bytes are in, and whichever of two neighbours is cut
// second confirms the later one from the earlier one's last speculative end
// (right whenever the earlier segment was itself confirmed, nearly always).
// Chunks are named as soon as they are cut. One pass in order then keeps what
// was confirmed and redoes the rest with the true chunker; chunks still
// without a name are named last. A region whose file turned out to have
// another size than planned is cut again from what was read.
void cut_regions(std::span<Region> regions, std::size_t segment, bool name, Workers& workers) {
  std::vector<ReadPiece> pieces;
  std::vector<Segment> segs = plan_segments(regions, segment, pieces);
  read_and_cut(segs, pieces, name, workers);
  const std::vector<Region*> redo = settle_reads(pieces);
  keep_confirmed(segs, redo, name);
  for (Region* r : redo) cut_regions(std::span<Region>(r, 1), segment, name, workers);
  if (name) name_the_rest(regions, workers);
}

unsigned index_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_INDEX_THREADS); }

std::vector<std::uint64_t> lengths_of(const std::vector<std::size_t>& ends) {
  std::vector<std::uint64_t> out;
  std::size_t at = 0;
  for (std::size_t e : ends) {
    out.push_back(e - at);
    at = e;
  }
  return out;
}

// The batch buffer: huge pages where the system gives them, as it is filled
// anew for every batch.
struct Buffer {
  static constexpr std::size_t HUGE_PAGE = 2u << 20;
  std::uint8_t* bytes;
  explicit Buffer(std::size_t n)
      : bytes(static_cast<std::uint8_t*>(std::aligned_alloc(HUGE_PAGE, (n + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE))) {
    if (!bytes) throw std::bad_alloc();
    ::madvise(bytes, n, MADV_HUGEPAGE);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(bytes); }
};

}  // namespace

std::vector<std::uint64_t> cut_lengths(std::span<const std::uint8_t> data, unsigned threads, std::size_t segment) {
  Workers workers(std::max(threads, 1u));
  Region r;
  r.bytes = const_cast<std::uint8_t*>(data.data());  // only read: the region has no read to do
  r.size = data.size();
  cut_regions(std::span<Region>(&r, 1), std::max<std::size_t>(segment, 1), false, workers);
  return lengths_of(r.ends);
}

Result<ChunkIndex> index_files(const std::vector<LocalFile>& files,
                               const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::uint64_t total = 0;
  for (const LocalFile& f : files) total += f.size;
  ChunkIndex index;
  if (files.empty()) return index;
  std::uint64_t done = 0;
  // Files are read into one buffer, several small ones or a stretch of a large
  // one at a time, and each batch is read, cut and named on every thread.
  // Names are entered strictly in file and offset order: the first place of a
  // name is the one kept, and progress counts up chunk by chunk.
  const std::size_t capacity =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(total + 1, 2 * MAX_SIZE + 1, INDEX_BATCH));
  Buffer buf(capacity);
  Workers workers(index_threads());

  std::size_t next_file = 0;
  Fd open;  // the file a batch ended in, continued by the next one
  std::uint64_t open_base = 0;
  while (next_file < files.size()) {
    std::vector<Region> regions;
    std::vector<const LocalFile*> region_files;
    std::vector<std::uint64_t> bases;
    std::vector<Fd> fds;  // the batch's files, closed with it
    std::size_t used = 0;
    while (next_file < files.size()) {
      const LocalFile& f = files[next_file];
      const bool continuing = open.fd >= 0;
      Fd fd = std::move(open);
      const std::uint64_t base = std::exchange(open_base, 0);
      if (!continuing) {
        fd.fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd.fd < 0) return kelvo::failf("{}: {}", f.path.string(), os_message(errno));
      }
      // Ask for one byte past the end the file has now, to see that end. A
      // file that goes on from the last batch asks for enough to confirm some
      // chunks even if it keeps growing.
      struct stat st {};
      const std::uint64_t size = ::fstat(fd.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      const std::uint64_t wanted = (size > base ? size - base : 0) + 1;
      const std::size_t space = capacity - used;
      std::size_t want;
      if (continuing) {
        want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(wanted, 2 * MAX_SIZE + 1), capacity));
      } else if (wanted <= space) {
        want = static_cast<std::size_t>(wanted);
      } else if (space > 2 * MAX_SIZE) {
        want = space;
      } else {
        open = std::move(fd);  // first in the next batch
        open_base = base;
        break;
      }
      Region r;
      r.bytes = buf.bytes + used;
      r.want = want;
      r.offset = base;
      if (want > 2 * READ_PIECE) {
        // Read in pieces on the helpers, planned with the size seen now.
        r.fd = fd.fd;
        r.size = static_cast<std::size_t>(std::min<std::uint64_t>(want, wanted - 1));
      } else {
        ssize_t n = pread_some(fd.fd, r.bytes, want, base);
        if (n < 0)
          return kelvo::failf("{}: chunking I/O error: {}", f.path.string(), os_message(static_cast<int>(-n)));
        r.size = static_cast<std::size_t>(n);
      }
      r.eof = r.size < want;
      // Only the batch's last file may go on in the next batch.
      r.can_continue = !r.eof;
      // A read in pieces may fill all it asked for.
      used += r.fd >= 0 ? want : r.size;
      regions.push_back(std::move(r));
      region_files.push_back(&f);
      bases.push_back(base);
      fds.push_back(std::move(fd));
      if (!regions.back().eof) break;
      ++next_file;
    }

    // Segments small enough to keep every thread cutting when the batch is
    // short (the end of a large file, a few small ones).
    std::size_t batch_bytes = 0;
    for (const Region& r : regions) batch_bytes += r.size;
    const std::size_t segment = std::clamp(batch_bytes / workers.threads(), MIN_SEGMENT, CUT_SEGMENT);
    cut_regions(regions, segment, true, workers);
    for (std::size_t k = 0; k < regions.size(); ++k) {
      Region& r = regions[k];
      if (r.read_error != 0)
        return kelvo::failf("{}: chunking I/O error: {}", region_files[k]->path.string(), os_message(r.read_error));
      std::size_t at = 0;
      for (std::size_t i = 0; i < r.ends.size(); ++i) {
        const std::size_t e = r.ends[i];
        index.try_emplace(std::move(r.names[i]), ChunkLocation{region_files[k]->path, bases[k] + at, e - at});
        done += e - at;
        at = e;
        if (progress) progress(done, total);
      }
    }
    if (!regions.empty() && regions.back().can_continue) {
      if (regions.back().eof) {
        ++next_file;  // it shrank meanwhile
      } else {
        // The file goes on in the next batch, from its last chunk end.
        open = std::move(fds.back());
        open_base = bases.back() + (regions.back().ends.empty() ? 0 : regions.back().ends.back());
      }
    }
  }
  return index;
}

fs::path local_path(const fs::path& dir, std::string_view recipe_path) { return dir / fs::path(recipe_path); }

bool is_current(const fs::path& dir, const FileRecipe& file) {
  fs::path p = local_path(dir, file.path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_size) != file.len) return false;
  auto h = hash_file(p);
  return h && *h == file.hash;
}

Plan plan(const Recipe& recipe, const fs::path& dir, const ChunkIndex& index) {
  Plan p;
  std::unordered_set<std::string_view> counted;
  for (const FileRecipe& f : recipe.files) {
    if (is_current(dir, f)) continue;
    ++p.files_to_rebuild;
    for (const recipe::Chunk& c : f.chunks) {
      if (index.contains(c.hash) || counted.contains(c.hash)) {
        p.reuse_bytes += c.len;
      } else {
        counted.insert(c.hash);
        p.download_bytes += c.len;
      }
    }
  }
  p.files_to_remove = stale_files(recipe, dir).size();
  return p;
}

std::vector<fs::path> stale_files(const Recipe& recipe, const fs::path& dir) {
  std::vector<fs::path> out;
  auto previous = Recipe::load_local(dir);
  if (!previous) return out;
  std::unordered_set<std::string_view> current;
  for (const FileRecipe& f : recipe.files) current.insert(f.path);
  for (const FileRecipe& f : previous->files) {
    if (current.contains(f.path)) continue;
    fs::path p = local_path(dir, f.path);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace update::chunk
