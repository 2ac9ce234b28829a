/*
 * Exercises the byte texts, the progress arithmetic and the job's state changes with no network
 * and no real worker. Each channel test plays the worker itself: it sends messages from the test's
 * own thread, then either drains the receiver and inspects them or moves the receiver into an
 * UpdateJob and calls pump(). Because everything runs on one thread, what is queued at each step
 * is known exactly and no test has to wait.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kelvo/update/job.hpp"

using update::JobMsg;
using update::JobPhase;
using update::Stage;
using update::job::Progress;

namespace {

// Takes what is queued now and stops at the first empty try_recv(), without waiting. It therefore
// sees everything only when the senders have already finished sending.
std::vector<JobMsg> drain(rt::Receiver<JobMsg>& rx) {
  std::vector<JobMsg> out;
  while (auto item = rx.try_recv()) out.push_back(std::move(*item));
  return out;
}

Progress only_progress(rt::Receiver<JobMsg>& rx) {
  auto items = drain(rx);
  EXPECT_EQ(items.size(), 1u);
  // EXPECT_EQ does not stop the test, so an empty queue must not reach items[0]; a default
  // Progress lets the caller's own checks fail instead.
  return items.empty() ? Progress{} : std::get<Progress>(items[0]);
}

}  // namespace

TEST(FormatBytes, UnitsAndRounding) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is chosen before rounding: 1'048'575 is one byte short of 1 MB, so it stays in KB and
  // rounds up to 1024 KB. 1600 / 1024 is 1.56, hence 2 KB. GB is the largest unit, so bigger
  // values just get a longer number.
  const Case cases[] = {{0, "0 B"},           {1023, "1023 B"},          {1024, "1 KB"},
                        {1600, "2 KB"},       {5000, "5 KB"},            {1'048'575, "1024 KB"},
                        {1'048'576, "1 MB"},  {12'582'912, "12 MB"},     {3'221'225'472, "3 GB"},
                        {5'497'558'138'880, "5120 GB"}, {UINT64_MAX, "17179869184 GB"}};
  for (const Case& c : cases) EXPECT_EQ(update::format_bytes(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(update::plan_line({12'582'912, 1'600, 3, 0}), "[update] 3 file da rifare, 12 MB da scaricare, 2 KB riusati da qui");
}

TEST(Progress, FetchingAndInstallingFractionsAndLabels) {
  EXPECT_EQ(update::FETCHING_SPAN, 0.79999995f);
  EXPECT_EQ(update::FETCHING_SPAN, std::nextafter(0.8f, 0.0f));
  auto [tx, rx] = rt::channel<JobMsg>();
  struct Case {
    std::uint64_t download_bytes;
    Stage stage;
    std::uint64_t done, total;
    std::string label;
    float fraction;
  };
  // Fractions are compared exactly, so the expected values repeat the float arithmetic instead of
  // using rounded decimals. Half of a download is 0.5 * 0.8 + 0.15, about 0.55; one of four
  // installs is 0.25 * 0.05 + 0.95, about 0.9625. A total of 0 counts as a finished share, which
  // avoids dividing by zero.
  const Case cases[] = {
      {12'582'912, Stage::Fetching, 0, 12'582'912, "Downloading 0 B of 12 MB", 0.15f},
      {4u << 20, Stage::Fetching, 2u << 20, 4u << 20, "Downloading 2 MB of 4 MB", 0.5f * update::FETCHING_SPAN + 0.15f},
      // More downloaded than planned (an installed chunk changed after indexing): share stays 1.
      {4u << 20, Stage::Fetching, 5u << 20, 4u << 20, "Downloading 5 MB of 4 MB", 0.94999993f},
      // Nothing to download: the rebuild label at share 1.
      {0, Stage::Fetching, 0, 0, "Rebuilding from what you have…", 0.94999993f},
      {0, Stage::Installing, 0, 4, "Installing…", 0.95f},
      {0, Stage::Installing, 1, 4, "Installing…", 0.25f * 0.05f + 0.95f},
      {0, Stage::Installing, 4, 4, "Installing…", 1.0f},
      {0, Stage::Installing, 0, 0, "Installing…", 1.0f},
  };
  for (const Case& c : cases) {
    update::report_progress(tx, c.download_bytes, c.stage, c.done, c.total);
    Progress p = only_progress(rx);
    EXPECT_EQ(p.label, c.label);
    EXPECT_EQ(p.fraction, c.fraction) << c.label;
  }
}

TEST(Progress, CheckingStageSendsOnlyWhenTheFractionGrowsEnough) {
  auto [tx, rx] = rt::channel<JobMsg>();
  update::CheckingReporter report(tx);
  const std::uint64_t total = 1'000'000;
  // Each call advances by a thousandth. With checking filling the range up to 0.15, where fetching
  // starts, a message needs more than 0.005 / 0.15 = 3.33% of new progress. The first therefore
  // comes at 34'000 bytes, labelled 3%, and roughly 29 follow from the whole loop.
  for (std::uint64_t done = 1'000; done <= total; done += 1'000) report(done, total);
  auto items = drain(rx);
  ASSERT_GE(items.size(), 25u);
  ASSERT_LE(items.size(), 30u);
  float last = 0;
  for (const JobMsg& m : items) {
    const auto& p = std::get<Progress>(m);
    EXPECT_GT(p.fraction - last, 0.005f);
    last = p.fraction;
    EXPECT_TRUE(p.label.starts_with("Checking what you already have… ")) << p.label;
    EXPECT_TRUE(p.label.ends_with("%"));
  }
  EXPECT_EQ(std::get<Progress>(items.front()).label, "Checking what you already have… 3%");
}

TEST(UpdateJob, PumpAppliesEveryArrivedItemInOrderAndReleasesTheJob) {
  update::UpdateJob job;
  EXPECT_FALSE(job.pump());  // no receiver: nothing

  auto [tx, rx] = rt::channel<JobMsg>();
  job.receiver = std::move(rx);
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.dir = "/install";
  job.phase = JobPhase::running("Checking what you already have…", 0);
  EXPECT_FALSE(job.pump());  // open and empty: unchanged

  tx.try_send(Progress{"a", 0.2f});
  tx.try_send(Progress{"b", 0.4f});
  // One pump() consumes both messages, so the phase goes straight to "b" and "a" is never visible
  // to the caller.
  EXPECT_TRUE(job.pump());
  EXPECT_EQ(job.phase, JobPhase::running("b", 0.4f));
  tx.try_send(Progress{"c", 0.6f});
  tx.try_send(update::job::Done{});
  EXPECT_TRUE(job.pump());
  EXPECT_EQ(job.phase, JobPhase::done());
  EXPECT_FALSE(job.receiver);
  EXPECT_FALSE(job.cancel);
  EXPECT_EQ(job.dir, "/install");

  // A worker that ends without an outcome: the receiver goes, the phase stays.
  auto [tx2, rx2] = rt::channel<JobMsg>();
  job.receiver = std::move(rx2);
  job.phase = JobPhase::running("x", 0.5f);
  // Dropping the only sender closes the channel. pump() still returns true, because letting go of
  // the receiver is a change even though the phase is not.
  tx2 = {};
  EXPECT_TRUE(job.pump());
  EXPECT_FALSE(job.receiver);
  EXPECT_EQ(job.phase, JobPhase::running("x", 0.5f));

  auto [tx3, rx3] = rt::channel<JobMsg>();
  job.receiver = std::move(rx3);
  tx3.try_send(update::job::Failed{"chunk abc: il contenuto non corrisponde al suo nome"});
  EXPECT_TRUE(job.pump());
  EXPECT_EQ(job.phase, JobPhase::failed("chunk abc: il contenuto non corrisponde al suo nome"));
}

TEST(UpdateJob, ResetSetsTheJobAsideAndAnAliveWorkerKeepsNewJobsOut) {
  update::UpdateJob job;
  auto [tx, rx] = rt::channel<JobMsg>();
  // The test keeps its own reference, so it can still read the flag after reset() has dropped the
  // job's pointer.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  job.receiver = std::move(rx);
  job.cancel = flag;
  job.dir = "/install";
  job.phase = JobPhase::running("x", 0.3f);
  // The worker of this job is still running.
  job.worker_alive = std::make_shared<std::atomic<bool>>(true);

  EXPECT_FALSE(job.start({}));  // running: refused
  job.reset();
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(job.cancel);
  EXPECT_FALSE(job.receiver);
  EXPECT_EQ(job.phase, JobPhase::idle());
  EXPECT_EQ(job.dir, "/install");
  // The set-aside worker's items are lost.
  EXPECT_EQ(tx.try_send(Progress{"late", 0.9f}), rt::SendStatus::Closed);

  // Idle, but the earlier worker has not ended: still refused, nothing changes.
  EXPECT_FALSE(job.start({}));
  // With the phase idle and the receiver gone, worker_alive is the one thing left that can refuse
  // the start.
  EXPECT_EQ(job.phase, JobPhase::idle());
  EXPECT_FALSE(job.receiver);
}
