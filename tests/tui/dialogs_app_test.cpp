// The export dialog, the column chooser and the file picker as the App uses them: what their
// answers do to the viewer, the overwrite question, and a finished job's report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "tui/app.hpp"
#include "tui/viewer_fixture.hpp"

namespace kesa::tui {
namespace {

using test::log_lines;
using test::status_text;

KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

struct DialogApp {
  explicit DialogApp(std::string data) : app(test::start_options(), true) {
    app.open_viewer(std::make_shared<kesa::test::MemorySource>(std::move(data)));
    draw();
    test::settle(*app.viewer());
  }
  void draw() {
    Frame f(100, 30);
    app.render(f);
  }
  void press(const std::vector<KeyEvent>& keys) {
    for (const KeyEvent& k : keys) {
      app.handle_key(k);
      app.tick();
      draw();
    }
  }
  void type(std::string_view text) {
    for (char c : text) press({ch(static_cast<unsigned char>(c))});
  }
  // Opens the export dialog, puts `path` in its path row and presses Enter with no tick after
  // it: a job it starts is taken out only by a later tick, however fast it ends.
  void export_to(const std::string& path) {
    press({ch('e'), key(KeyCode::kUp), KeyEvent::ctrl('u')});
    type(path);
    app.handle_key(key(KeyCode::kEnter));
    draw();
  }
  bool wait_for_job() {
    return test::tick_until(*app.viewer(), [&] {
      app.tick();
      return !app.jobs().busy();
    });
  }
  Viewer& v() { return *app.viewer(); }
  App app;
};

TEST(DialogsInTheApp, ExportAsksBeforeReplacingAFileAndReportsTheOutcome) {
  const std::string log = log_lines(30);
  DialogApp fx(log);
  kesa::test::TempDir dir;

  // An empty path is refused and the dialog stays.
  fx.export_to("   ");
  EXPECT_EQ(status_text(fx.v()), "enter an output path");
  ASSERT_TRUE(fx.app.overlays().as<ExportDialog>());
  fx.press({key(KeyCode::kEsc)});
  EXPECT_FALSE(fx.app.overlays().as<ExportDialog>());

  // An existing target: the question, then n leaves the file alone.
  const std::string target = dir.write("out.jsonl", "old\n");
  fx.export_to(target);
  ASSERT_TRUE(fx.app.overlays().as<Prompt>());
  EXPECT_EQ(fx.app.overlays().as<Prompt>()->kind, PromptKind::kConfirmOverwrite);
  fx.press({ch('n')});
  EXPECT_EQ(status_text(fx.v()), "export cancelled");
  EXPECT_FALSE(fx.app.jobs().busy());
  EXPECT_EQ(kesa::test::read_file(target), "old\n");

  // y replaces it with the view's lines.
  fx.export_to(target);
  fx.app.handle_key(ch('y'));
  ASSERT_TRUE(fx.app.jobs().busy());
  ASSERT_TRUE(fx.wait_for_job());
  EXPECT_EQ(status_text(fx.v()), "exported 30 events to " + target);
  EXPECT_EQ(kesa::test::read_file(target), log);
  EXPECT_EQ(kesa::test::entry_names(dir.path()), (std::set<std::string>{"out.jsonl"}));

  // A leading "~/" is the home directory.
  kesa::test::ScopedEnv home("HOME", dir.path());
  fx.export_to("~/home.jsonl");
  ASSERT_TRUE(fx.app.jobs().busy());
  ASSERT_TRUE(fx.wait_for_job());
  EXPECT_EQ(status_text(fx.v()), "exported 30 events to " + dir.path() + "/home.jsonl");
  EXPECT_EQ(kesa::test::read_file(dir.path() + "/home.jsonl"), log);
}

TEST(DialogsInTheApp, ColumnChooserAppliesOrderAndKeepsAtLeastOneColumn) {
  DialogApp fx(log_lines(30));
  const std::vector<Column> before = fx.v().view_state().columns();
  ASSERT_GE(before.size(), 2u);

  fx.press({ch('c')});
  ASSERT_TRUE(fx.app.overlays().as<ColumnChooser>());
  for (std::size_t i = 0; i < before.size(); ++i) fx.press({ch(' '), ch('j')});
  fx.press({key(KeyCode::kEnter)});
  EXPECT_FALSE(fx.app.overlays().as<ColumnChooser>());
  EXPECT_EQ(status_text(fx.v()), "at least one column must stay visible");
  EXPECT_EQ(fx.v().view_state().columns(), before);

  fx.press({ch('c'), ch('J'), key(KeyCode::kEnter)});
  ASSERT_EQ(fx.v().view_state().columns().size(), before.size());
  EXPECT_EQ(fx.v().view_state().columns()[0].id, before[1].id);
  EXPECT_EQ(fx.v().view_state().columns()[1].id, before[0].id);

  // Esc changes nothing.
  const std::vector<Column> now = fx.v().view_state().columns();
  fx.press({ch('c'), ch(' '), key(KeyCode::kEsc)});
  EXPECT_EQ(fx.v().view_state().columns(), now);
}

TEST(DialogsInTheApp, PickerFromTheTableOpensAFileOrGoesBack) {
  DialogApp fx(log_lines(30));
  kesa::test::TempDir dir;
  const std::string other = dir.write("other.jsonl", "{\"msg\":\"from the other file\"}\n");
  fx.press({ch('o')});
  ASSERT_TRUE(fx.app.overlays().picker_visible());
  fx.press({key(KeyCode::kEsc)});
  EXPECT_FALSE(fx.app.overlays().picker_visible());
  EXPECT_FALSE(fx.app.session().quitting());

  fx.press({ch('o'), KeyEvent::ctrl('l'), KeyEvent::ctrl('u')});
  fx.type(other);
  fx.press({key(KeyCode::kEnter)});
  EXPECT_FALSE(fx.app.overlays().picker_visible());
  ASSERT_TRUE(fx.app.viewer());
  EXPECT_EQ(fx.v().source()->source->path(), std::filesystem::path(other));
}

}  // namespace
}  // namespace kesa::tui
