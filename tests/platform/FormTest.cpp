#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/Form.h"
#include "tests/platform/FormTestSupport.h"

namespace platform::forms {
namespace {

using zolt::testsupport::ChooserForm;
using zolt::testsupport::RecordingView;
using Events = std::vector<std::string>;

TEST(Form, ComponentsRegisterInCreationOrder) {
  ChooserForm form;
  std::vector<std::string> names;
  for (TComponent* c : form.Components()) names.push_back(c->Name());
  EXPECT_EQ(names, (Events{"Box", "Choice", "Start", "Secret", "Memo", "Ticker"}));
  EXPECT_EQ(form.Choice.Parent(), &form.Box);
  EXPECT_EQ(form.Secret.PasswordChar(), '*');
}

TEST(Form, ViewHearsOfEveryChangeOnce) {
  ChooserForm form;
  RecordingView view;
  form.SetView(&view);
  form.SetCaption("New");
  form.SetCaption("New");  // unchanged: no notice
  form.Box.SetCaption("Box caption");
  form.Choice.SetText("two");
  form.Secret.SetText("hidden");
  form.Start.SetVisible(false);
  form.Start.SetVisible(false);
  form.Memo.AddLine("first");
  form.Memo.Clear();
  form.Ticker.SetEnabled(false);
  form.ProcessMessages();
  form.PostCloseRequest();
  EXPECT_EQ(view.events,
            (Events{"form", "changed Box", "changed Choice", "changed Secret", "changed Start",
                    "line Memo first", "changed Memo", "changed Ticker", "messages", "close"}));
  EXPECT_TRUE(form.CloseRequested());
  EXPECT_TRUE(form.Memo.Lines().empty());
}

TEST(Form, TheMemoGivesBackEachLineAsAdded) {
  ChooserForm form;
  RecordingView view;
  form.SetView(&view);
  for (const char* line : {"Véhicule à 9 990 €", "", "two\nparts", "last"}) form.Memo.AddLine(line);
  EXPECT_EQ(form.Memo.Lines(),
            (std::vector<std::string>{"Véhicule à 9 990 €", "", "two\nparts", "last"}));
  EXPECT_EQ(form.Memo.Text(), "Véhicule à 9 990 €\n\ntwo\nparts\nlast\n");
  EXPECT_EQ(view.events, (Events{"line Memo Véhicule à 9 990 €", "line Memo ",
                                 "line Memo two\nparts", "line Memo last"}));
}

TEST(Form, EventErrorsGoToTheErrorBoxAndEndOnlyTheEvent) {
  ChooserForm form;
  RecordingView view;
  form.SetView(&view);
  form.Choice.SetText("fail");
  form.Start.Click();
  form.HandleEvent([] { throw std::runtime_error("plain error"); });
  form.Choice.SetText("go");
  form.Start.Click();
  EXPECT_EQ(view.events, (Events{"changed Choice", "error run failed", "error plain error",
                                 "changed Choice", "line Memo ran go"}));
}

TEST(Form, CreateRunsOnCreateAsAnEvent) {
  ChooserForm form;
  RecordingView view;
  form.SetView(&view);
  form.OnCreate = [&] { throw zolt::Exception("create failed"); };
  form.Create();
  EXPECT_EQ(view.events, (Events{"error create failed"}));
}

TEST(Form, TimerTicksOnlyWhileEnabled) {
  ChooserForm form;
  int ticks = 0;
  form.Ticker.OnTimer = [&] { ++ticks; };
  form.Ticker.Tick();
  form.Ticker.SetEnabled(false);
  form.Ticker.Tick();
  form.Ticker.SetEnabled(true);
  form.Ticker.Tick();
  EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace platform::forms
