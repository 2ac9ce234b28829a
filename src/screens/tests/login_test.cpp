// The sign-in screen: its views, rebuilt only when the view key changes; the
// countdown; starting an attempt on entry and leaving once signed in; the
// browser button; and the QR image, read back by a QR reader.

#include <gtest/gtest.h>

#include <thread>

#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/qr_reader.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "net/web.hpp"
#include "screens/login.hpp"
#include "screens/menu.hpp"
#include "screens/qr.hpp"
#include "screens/tests/support.hpp"

namespace {

using namespace screens_test;
using namespace game::login;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;

// Builds a waiting state by hand, so no request is made. An `at` in the past makes the code look
// that old, which lets a test pick the countdown's value without sleeping.
net::LoginState awaiting(std::string code, std::string url, Clock::time_point at = Clock::now()) {
  return {net::LoginState::AwaitingApproval{std::make_shared<net::PendingCode>(net::PendingCode{code, url, at})}};
}
net::LoginState failed(std::string text) { return {net::LoginState::Failed{std::move(text)}}; }

// The sign-in and menu plugins started in Login, with a stand-alone browser function in place of
// the real one. That function captures `this`, so the object must stay where it was constructed
// for as long as the app runs.
struct LoginApp : ScreensApp {
  // The addresses passed to the browser function, in call order. A failing call leaves no entry,
  // because it returns before the append.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  bool browser_fails = false;

  LoginApp() : ScreensApp(AppState::Login) {
    app.add_plugins(LoginPlugin{Browser{[this](std::string_view url) -> kelvo::Result<void> {
                      if (browser_fails) return kelvo::fail("xdg-open non trovato");
                      opened->emplace_back(url);
                      return {};
                    }}},
                    menu::MenuPlugin{});
    // The fixture registers the sign-in pump itself, so each step also moves a running attempt
    // forward.
    app.add_systems(engine::Update, engine::system<net::account::pump_login>());
  }
};

TEST(SignIn, TheViewKeyIsTheProgressFormWithItsCodeOrFailure) {
  using K = ViewKey::Kind;
  // One fixed time for the whole test, so that the last two waiting states differ by exactly 9
  // seconds and by their address, and still have to give the same key.
  const auto t0 = Clock::now();
  struct Case {
    net::LoginState login;
    ViewKey key;
  };
  for (const Case& c : {
           Case{{net::LoginState::Idle{}}, {K::Idle, ""}},
           Case{{net::LoginState::Requesting{}}, {K::Requesting, ""}},
           Case{awaiting("ABCD-EFGH", "https://a.invalid/x", t0), {K::AwaitingApproval, "ABCD-EFGH"}},
           Case{failed("accesso rifiutato dal browser"), {K::Failed, "accesso rifiutato dal browser"}},
       })
    EXPECT_EQ(view_key(c.login), c.key);
  // The address and the receipt time are not part of the key.
  EXPECT_EQ(view_key(awaiting("C", "https://a.invalid/1", t0)), view_key(awaiting("C", "https://b.invalid/2", t0 + 9s)));
  // The failure's text is in the key, so a different message counts as a different view and gets
  // drawn.
  EXPECT_NE(view_key(failed("a")), view_key(failed("b")));
}

TEST(SignIn, TheCountdownDropsTheFractionAndStopsAtZero) {
  using namespace std::chrono;
  // Both times are passed in, so the results don't depend on how long the test itself takes.
  const auto t0 = Clock::now();
  struct Case {
    Clock::duration elapsed;
    std::int64_t left;
  };
  // A code lives 300 seconds. After 10.5 s there are 289.5 left, shown as 289; after 299.999 s the
  // last millisecond already shows as 0. At 4000 s the result stays 0 instead of going to -3700,
  // and at -5 s it stays at 300 instead of 305.
  for (const Case& c : {Case{milliseconds(10'500), 289}, Case{seconds(10), 290}, Case{seconds(0), 300},
                        Case{milliseconds(299'999), 0}, Case{seconds(300), 0}, Case{seconds(4000), 0},
                        Case{-seconds(5), 300}})  // received "later" than now
    EXPECT_EQ(seconds_left(t0, t0 + c.elapsed), c.left) << duration_cast<milliseconds>(c.elapsed).count();
  EXPECT_EQ(countdown_text(289), "Expires in 289s");
}

TEST(SignIn, EachViewAsShownAndRebuiltOnlyWhenItsKeyChanges) {
  LoginApp m;
  // With a stored account the screen would go straight on to the main menu, so the account is
  // cleared before the first frame.
  m.res<net::Account>().stored.reset();
  m.res<net::Account>().login = failed("richiesta scaduta, riprova");  // no attempt starts on entry
  m.step();
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", "⚠ richiesta scaduta, riprova", "[Try again]"}));
  // The root entity stands for one build of the view: the same entity after a step means nothing
  // was redrawn, another one means the view was spawned anew.
  const engine::Entity first = m.roots().at(0);
  // The same failure again (a worker that cannot start twice): no redraw.
  m.res<net::Account>().login = failed("richiesta scaduta, riprova");
  m.step();
  EXPECT_EQ(m.roots().at(0), first);
  // Received 9.5 s ago leaves 290.5 s, shown as 290. The extra half second is slack: the frame may
  // come up to 0.5 s later before the text would fall to 289.
  m.res<net::Account>().login = awaiting("ABCD-EFGH", "https://kelvo.invalid/link?c=ABCD", Clock::now() - 9500ms);
  m.step();
  const auto code_view = m.lines();
  EXPECT_EQ(code_view, (std::vector<std::string>{"KELVO DAWN", "Scan this with your phone, or open the page in a browser:",
                                                 "<image>", "ABCD-EFGH", "https://kelvo.invalid/link?c=ABCD",
                                                 "Expires in 290s", "[Open browser]", "[Start over]"}));
  const engine::Entity second = m.roots().at(0);
  EXPECT_NE(second, first);
  // Between rebuilds only the countdown moves.
  m.res<net::Account>().login = awaiting("ABCD-EFGH", "https://kelvo.invalid/link?c=ABCD", Clock::now() - 19500ms);
  // The code is the same and only the receipt time has moved, so the key is equal and the root
  // stays. The countdown must still follow: 300 - 19.5 = 280.5, shown as 280.
  m.step();
  EXPECT_EQ(m.roots().at(0), second);
  EXPECT_EQ(m.lines().at(5), "Expires in 280s");
  // An address too long for any QR code: no image, the rest stays.
  kelvo::testing::LogCapture log("kelvo_game::game::login");
  // The largest QR code holds 2953 bytes, so 8000 letters cannot fit. Without the image the view
  // has 7 lines instead of 8, and the code moves up from index 3 to index 2.
  m.res<net::Account>().login = awaiting("WXYZ", "https://kelvo.invalid/" + std::string(8000, 'a'));
  m.step();
  EXPECT_EQ(m.lines().size(), 7u);
  EXPECT_EQ(m.lines().at(2), "WXYZ");
  EXPECT_EQ(log.count("[login] QR non generabile: testo troppo lungo per un codice QR"), 1u) << log.text();
  m.res<net::Account>().login = {net::LoginState::Requesting{}};
  m.step();
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", "Opening the sign-in request…"}));
  m.res<net::Account>().login = {net::LoginState::Idle{}};
  m.step();
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", invitation_text(), "[Sign in]"}));
  EXPECT_EQ(invitation_text(), fmt::format("Sign in with {} to play.\nNo password: we'll send a code to your email.",
                                           net::service_host()));
}

TEST(SignIn, OpenBrowserOpensTheAddressOnlyWhileACodeIsShown) {
  LoginApp m;
  m.res<net::Account>().login = awaiting("ABCD", "https://kelvo.invalid/link");
  m.step();
  m.click("Open browser");
  EXPECT_EQ(*m.opened, std::vector<std::string>{"https://kelvo.invalid/link"});
  kelvo::testing::LogCapture log("kelvo_game::game::login");
  m.browser_fails = true;
  // The failing press is logged and adds nothing to `opened`, which is why the count at the end of
  // the test is still 1.
  m.click("Open browser");
  EXPECT_EQ(log.count("[login] impossibile aprire il browser: xdg-open non trovato"), 1u) << log.text();
  // A press arriving after the code went: nothing.
  m.browser_fails = false;
  // The button is looked up while the code is still shown. The state change and the press are then
  // both set before one step, so the press is handled when there is no address left to open.
  const engine::Entity b = m.button("Open browser");
  m.res<net::Account>().login = failed("x");
  m.set_interaction(b, ui::Interaction::Pressed);
  m.step();
  EXPECT_EQ(m.opened->size(), 1u);
}

TEST(SignIn, WithAStoredAccountTheMainMenuComesAtOnceAndNoAttemptStarts) {
  LoginApp m;
  m.res<net::Account>().stored = net::StoredAccount{"tok", "ada"};
  m.step();
  // The first frame only asks for the main menu and must leave the attempt idle; the state itself
  // changes in the second.
  EXPECT_TRUE(m.res<net::Account>().login.is_idle());
  m.step();
  EXPECT_EQ(m.state(), AppState::MainMenu);
  // A key left behind would make the same view look already drawn on the next visit, although its
  // entities are gone.
  EXPECT_TRUE(m.res<Drawn>().key == std::nullopt) << "leaving forgets the drawn view";
  EXPECT_EQ(m.lines().at(0), "KELVO DAWN");
  EXPECT_EQ(m.lines().at(2), "Signed in as ada");
}

// A web service that hands out codes one after the other and approves once
// told to.
struct LinkService {
  // Atomic because the server's handler and the test may touch them from different threads. They
  // are declared before `http`, so they exist before the server starts and outlive it on
  // destruction.
  std::atomic<int> codes{0};
  std::atomic<bool> approve{false};
  kelvo::testing::LoopbackHttpServer http{[this](const HttpRequestSeen& r) -> HttpReply {
    const auto json = [](std::string body) {
      HttpReply reply;
      reply.headers = {{"content-type", "application/json"}};
      reply.body = std::move(body);
      return reply;
    };
    if (r.method == "POST" && r.target == "/api/link/start") {
      // Counted up before use, so the first attempt gets CODE-1 and each later one the next
      // number. The tests tell attempts apart by it.
      const int n = ++codes;
      return json(fmt::format(R"({{"deviceCode": "d{}", "userCode": "CODE-{}", "verifyUrl": "https://k.invalid/{}",
                                  "pollIntervalSeconds": 1}})",
                              n, n, n));
    }
    // The answer depends on the flag alone and not on which device code is asked about, so once
    // `approve` is set every later poll is approved.
    if (r.target.starts_with("/api/link/poll"))
      return json(approve ? R"({"status": "approved", "token": "tok", "username": "bea"})" : R"({"status": "pending"})");
    HttpReply missing;
    missing.status = 404;
    return missing;
  }};
  // Declared last because it needs the running server's address, and therefore undone first,
  // before the server stops.
  kelvo::testing::ScopedEnv api{"KELVO_API_URL", http.url()};
};

// Steps the app until `done` holds and returns false after 20 seconds. The condition is checked
// after a step, so at least one frame runs; the short sleep leaves time for the request's own
// thread.
template <class F>
bool run_until(ScreensApp& m, F done) {
  const auto end = Clock::now() + 20s;
  while (Clock::now() < end) {
    m.step();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(SignIn, ANewUserGetsACodeCanStartOverAndGoesOnOnceApproved) {
  // The service is constructed first, so that KELVO_API_URL points at it before the app can start
  // an attempt.
  LinkService link;
  LoginApp m;
  m.step();
  // The attempt started on entry; its request is on its way.
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", "Opening the sign-in request…"}));
  // The size is checked before indexing because the requesting view has only two lines, and index
  // 3 would be out of range.
  ASSERT_TRUE(run_until(m, [&] { return m.lines().size() > 3 && m.lines()[3] == "CODE-1"; })) << m.lines().size();
  // A fresh code: its whole lifetime, less the moments since it came.
  EXPECT_TRUE(m.lines().at(5) == "Expires in 300s" || m.lines().at(5) == "Expires in 299s") << m.lines().at(5);
  m.click("Start over");
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"KELVO DAWN", "Opening the sign-in request…"}));
  ASSERT_TRUE(run_until(m, [&] { return m.lines().size() > 3 && m.lines()[3] == "CODE-2"; }));
  // Set only after CODE-2 has been seen; set earlier, a poll could sign the user in before the
  // second code was checked.
  link.approve = true;
  ASSERT_TRUE(run_until(m, [&] { return m.state() == AppState::MainMenu; }));
  EXPECT_EQ(m.res<net::Account>().stored, (net::StoredAccount{"tok", "bea"}));
  EXPECT_EQ(m.roots().size(), 1u) << "only the main menu";
  // Signing out comes back here, and a new attempt starts at once.
  m.click("Sign out");
  m.step();
  EXPECT_EQ(m.state(), AppState::Login);
  ASSERT_TRUE(run_until(m, [&] { return m.lines().size() > 3 && m.lines()[3] == "CODE-3"; }));
}

// The QR image with its light modules white, scaled up, as a PNG for a reader.
std::string read_qr_back(const engine::render::Image& qr, const std::filesystem::path& png) {
  // Each module becomes an 8 by 8 block, so an image 37 pixels wide comes out 296 wide.
  const std::uint32_t scale = 8, side = qr.width * scale;
  engine::render::Image big = engine::render::Image::blank(side, side);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      // Integer division maps a block back to its module: x from 8 to 15 all read column 1. Dark
      // modules are opaque and light ones transparent, so alpha alone decides.
      const bool dark = qr.pixel_rgba8(x / scale, y / scale)[3] == 255;
      // Four bytes per pixel, row by row. With a side of 296, pixel (1, 2) starts at byte (2 * 296
      // + 1) * 4 = 2372.
      std::uint8_t* p = big.data.data() + (std::size_t{y} * side + x) * 4;
      p[0] = p[1] = p[2] = dark ? 0 : 255;
      p[3] = 255;
    }
  // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning void.
  EXPECT_TRUE(engine::render::write_png(png, big));
  return kelvo::testing::read_qr_code(png);
}

TEST(SignIn, TheQrImageOfFortyLettersIsThirtySevenPixelsAndReadsBack) {
  // Lower-case letters are outside the QR alphanumeric set, so they are stored as bytes. Forty are
  // more than the 32 that version 2 can hold, and version 3 has 17 + 4 * 3 = 29 modules a side; 29
  // + 2 * 4 gives 37.
  const std::string text(40, 'q');
  auto img = qr_image(text);
  ASSERT_TRUE(img) << img.error().chain();
  // Version 3 (29 modules) in byte mode, four modules of quiet zone each side.
  EXPECT_EQ(img->width, 37u);
  EXPECT_EQ(img->height, 37u);
  std::size_t dark = 0;
  for (std::uint32_t y = 0; y < 37; ++y)
    for (std::uint32_t x = 0; x < 37; ++x) {
      const auto p = img->pixel_rgba8(x, y);
      // The symbol covers pixels 4 to 32 in both directions, so 33 is the first one of the far
      // quiet zone.
      const bool zone = x < 4 || y < 4 || x >= 33 || y >= 33;
      if (p[3] == 255) {
        EXPECT_EQ(p, (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
        EXPECT_FALSE(zone);
        ++dark;
      } else {
        EXPECT_EQ(p, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
      }
    }
  // The finder pattern's corner module is dark; the one inside its ring light.
  EXPECT_EQ(img->pixel_rgba8(4, 4)[3], 255);
  EXPECT_EQ(img->pixel_rgba8(5, 5)[3], 0);
  // A lower bound out of 29 * 29 = 841 modules, so that an almost empty image cannot pass the
  // pixel checks above.
  EXPECT_GT(dark, 300u);
  // Nearest filtering keeps the module edges hard when the small image is drawn larger; a linear
  // filter would blend dark into light.
  EXPECT_EQ(img->sampler.mag_filter, engine::render::FilterMode::Nearest);
  EXPECT_EQ(img->sampler.address_u, engine::render::AddressMode::ClampToEdge);
  kelvo::testing::TempDir dir("kelvo-qr");
  EXPECT_EQ(read_qr_back(*img, dir / "qr.png"), text);
  const std::string url = "https://kelvo.invalid/link?code=ABCD-EFGH";
  EXPECT_EQ(read_qr_back(qr_image(url).value(), dir / "url.png"), url);
}

}  // namespace
