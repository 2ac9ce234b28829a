/*
 * Runs coroutines on an io_context that several workers share, keeps work that blocks on threads
 * of a separate pool, and builds timed waits on asio's steady timer. A pool job passes from
 * submit() through the queue to worker_main(), with the queue, the thread list and the idle count
 * all guarded by one mutex. create() starts the workers once the work guard is in place.
 * shutdown() ends the workers first and then the pool, while the io_context lives until the
 * Runtime's members are destroyed.
 */
#include "kelvo/rt/runtime.hpp"

#include <algorithm>
#include <system_error>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"

namespace rt {

namespace {

// Set by each runtime worker around its run loop; it stays null on pool threads, so current()
// returns null inside a blocking job.
thread_local Runtime* t_current = nullptr;

constinit kelvo::log::Logger logger("kelvo_rt");

constexpr auto BLOCKING_IDLE = std::chrono::seconds(10);

}  // namespace

std::size_t worker_count(unsigned processors) {
  if (processors == 0) return 2;
  // For example, 1 gives 2, 6 stays 6 and 32 gives 8.
  return std::clamp<std::size_t>(processors, 2, 8);
}

// ---- blocking pool --------------------------------------------------------

BlockingPool::BlockingPool(std::size_t max_threads, std::string thread_name, std::size_t max_queued)
    : max_threads_(std::max<std::size_t>(max_threads, 1)),
      max_queued_(std::max<std::size_t>(max_queued, 1)),
      name_(std::move(thread_name)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return false;
  if (jobs_.size() >= max_queued_) {
    if (!std::exchange(full_logged_, true)) {
      logger->warn("pool bloccante {} pieno ({} lavori in attesa): rifiuto i nuovi", name_, max_queued_);
    }
    return false;
  }
  // Checked only when a job is submitted: with a limit of 4096, the warning is armed again once a
  // submit finds fewer than 2048 waiting.
  if (full_logged_ && jobs_.size() < max_queued_ / 2) full_logged_ = false;
  jobs_.push_back(std::move(job));
  if (idle_ > 0) {
    cv_.notify_one();
    return true;
  }
  if (threads_.size() < max_threads_) {
    auto it = threads_.emplace(threads_.end());
    try {
      // The new thread reaches its handle only under the lock held here.
      *it = kelvo::spawn_named(name_, [this, it] { worker_main(it); });
    } catch (const std::system_error& e) {
      // The empty entry would otherwise count towards max_threads_ for good.
      threads_.erase(it);
      logger->warn("thread del pool bloccante non avviato: {}", e.what());
    }
  }
  return true;
}

void BlockingPool::worker_main(Threads::iterator self) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      // Reached only with an empty queue, so jobs queued before the stop still run. The handle is
      // left alone because shutdown() has taken the list.
      if (stopping_) return;  // shutdown() joins this thread
      ++idle_;
      bool woke = cv_.wait_for(lock, BLOCKING_IDLE, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      // On a timeout the predicate was still false under the lock, so the pool is not stopping and
      // `self` is still in threads_, which the erase below relies on.
      if (!woke) break;  // idle long enough: leave
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logger->error("lavoro bloccante: {}", e.what());
    } catch (...) {
      logger->error("lavoro bloccante: eccezione sconosciuta");
    }
    // Destroys what the job captured before mu_ is taken again; a destructor that submits a job
    // would otherwise lock mu_ twice.
    job = nullptr;
    lock.lock();
  }
  // Leaving while the pool goes on: this thread's handle waits to be joined
  // by the next thread that leaves, or by shutdown(); it joins the one before.
  std::optional<std::thread> before = std::move(left_);
  left_ = std::move(*self);
  threads_.erase(self);
  lock.unlock();
  if (before && before->joinable()) before->join();
}

void BlockingPool::shutdown() {
  Threads threads;
  std::optional<std::thread> left;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Handles are taken out under the lock but joined without it, since the workers need mu_ to
    // empty the queue and return.
    threads.swap(threads_);
    left = std::move(left_);
    left_.reset();
  }
  cv_.notify_all();
  auto me = std::this_thread::get_id();
  auto join = [me](std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == me) t.detach();
    else t.join();
  };
  for (auto& t : threads) join(t);
  if (left) join(*left);
  std::lock_guard lock(mu_);
  jobs_.clear();
}

std::size_t BlockingPool::queued() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

// ---- runtime --------------------------------------------------------------

Runtime::Runtime(const RuntimeOptions& options)
    : io_(static_cast<int>(options.workers)),
      pool_(options.max_blocking_threads, "kelvo-blocking", options.max_blocking_queue) {}

kelvo::Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
  if (options.workers == 0) options.workers = worker_count(std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime(options));
  // Without outstanding work run() would return at once and the workers would end before the first
  // task arrives.
  rt->guard_.emplace(rt->io_.get_executor());
  try {
    for (std::size_t i = 0; i < options.workers; ++i) {
      Runtime* self = rt.get();
      rt->threads_.push_back(kelvo::spawn_named(options.worker_name, [self] {
        t_current = self;
        for (;;) {
          try {
            // An exception from a handler leaves run() but does not stop the context, so the loop
            // can enter it again; a normal return means the context was stopped.
            self->io_.run();
            break;
          } catch (const std::exception& e) {
            logger->error("eccezione in un task: {}", e.what());
          } catch (...) {
            logger->error("eccezione sconosciuta in un task");
          }
        }
        t_current = nullptr;
      }));
    }
  } catch (const std::system_error& e) {
    rt->shutdown();
    return kelvo::failf("runtime: thread non avviato: {}", e.what());
  }
  return rt;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mu_);
  if (shut_down_) return;
  shut_down_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }
  pool_.shutdown();
}

Runtime* Runtime::current() { return t_current; }

void Runtime::log_task_exception(std::exception_ptr e) {
  // A task that ended normally also arrives here, with a null pointer, which must not be rethrown.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    logger->error("task terminato da un'eccezione: {}", ex.what());
  } catch (...) {
    logger->error("task terminato da un'eccezione sconosciuta");
  }
}

// ---- timers -----------------------------------------------------------------

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  asio::error_code ec;
  // The error goes into `ec`, so a cancelled wait ends early without this await throwing.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  co_await sleep_until(std::chrono::steady_clock::now() + d);
}

asio::awaitable<std::chrono::steady_clock::time_point> Interval::tick() {
  auto due = next_;
  // Advances from the due time, not from now: with a 50 ms period, a caller busy from tick 0 until
  // 170 ms gets 50, 100 and 150 at once, then waits about 30 ms for 200.
  next_ += period_;
  if (std::chrono::steady_clock::now() < due) co_await sleep_until(due);
  co_return due;
}

}  // namespace rt
