// The window front-end with a real X server: run directly when a display is there, else again
// under xvfb-run.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/forms/FltkFrontEnd.h"
#include "platform/forms/FrontEnd.h"
#include "platform/os/Environment.h"
#include "platform/os/Process.h"
#include "tests/export/Form1TestSupport.h"
#include "tests/export/Subprocess.h"
#include "tests/support/TestServers.h"
#include "tests/platform/ftp/LoopbackSockets.h"

// Last: FLTK brings in the X11 headers, whose macros (Status, None, ...) clash with names above.
#include <FL/Fl.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Text_Display.H>

#include "platform/forms/FltkMaskedInput.h"
#undef Button1  // X11's mouse button, here the form's start button

// FLTK's fonts come from fontconfig, whose caches stay allocated until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fennix {
namespace {

using namespace std::chrono_literals;

// Sends one key press to `widget`, as FLTK's event loop would.
void Press(Fl_Widget& widget, int key, const char* text) {
  Fl::e_keysym = key;
  Fl::e_state = 0;
  Fl::e_text = const_cast<char*>(text);
  Fl::e_length = static_cast<int>(std::strlen(text));
  widget.handle(FL_KEYBOARD);
}

// Uses the virtual X server of scripts/services when there is one.
class FltkWindowTest : public zolt::testsupport::Form1Test {
 protected:
  zolt::testsupport::NeedsServer needs_{zolt::testsupport::Server::Xvfb};
};

TEST_F(FltkWindowTest, WindowMirrorsTheFormAndClosesOnTheTimerAfterAFinishedRun) {
  if (!platform::forms::DisplayAvailable()) {
    ASSERT_TRUE(platform::os::GetEnvironmentVariable("ZOLT_UNDER_XVFB").empty())
        << "the virtual X server gave no usable display";
    // The test script starts one Xvfb for the window tests; run by hand, xvfb-run makes one.
    const std::string display = platform::os::GetEnvironmentVariable("ZOLT_XVFB_DISPLAY");
    const std::vector<std::string> filter = {"--gtest_filter=FltkWindowTest.*"};
    zolt::testsupport::Subprocess child =
        display.empty()
            ? zolt::testsupport::Subprocess(
                  "/usr/bin/xvfb-run",
                  {"-a", "-s", "-screen 0 800x600x24", platform::os::ProgramFileName(), filter[0]},
                  {{"ZOLT_UNDER_XVFB", "1"}})
            : zolt::testsupport::Subprocess(platform::os::ProgramFileName(), filter,
                                            {{"ZOLT_UNDER_XVFB", "1"}, {"DISPLAY", display}});
    const std::optional<int> status = child.Wait(120s);
    ASSERT_EQ(status, 0) << child.Output() << child.Errors();
    EXPECT_NE(child.Output().find("[  PASSED  ] 1 test"), std::string::npos) << child.Output();
    return;
  }

  WriteIni("[Options]\n");
  TForm1& form = MakeForm({"Foo"});
  platform::forms::FltkFrontEnd window(form);
  form.Create();
  form.paramPassword.SetText("gwSecret");
  form.Memo.AddLine("-> ligne");

  // A password shows one '*' per character; what the operator types reaches the model.
  auto* password =
      dynamic_cast<platform::forms::FltkMaskedInput*>(window.WidgetOf(form.paramPassword));
  ASSERT_NE(password, nullptr);
  EXPECT_STREQ(password->value(), "********");
  EXPECT_EQ(password->Text(), "gwSecret");
  Press(*password, 'x', "x");
  Press(*password, 0xE9, "é");
  EXPECT_STREQ(password->value(), "**********");
  EXPECT_EQ(form.paramPassword.Text(), "gwSecretxé");
  password->position(2);
  Press(*password, FL_BackSpace, "\b");
  Press(*password, FL_Delete, "");
  password->position(0, 3);  // a selection is replaced by what is typed
  Press(*password, '*', "*");
  EXPECT_EQ(form.paramPassword.Text(), "*retxé");
  EXPECT_STREQ(password->value(), "******");
  EXPECT_EQ(dynamic_cast<platform::forms::FltkMaskedInput*>(window.WidgetOf(form.paramUser)),
            nullptr);
  EXPECT_STREQ(window.WidgetOf(form.BoxServer)->label(), "Connexion FTP pour FOO : ");
  EXPECT_STREQ(window.WidgetOf(form.Button1)->label(), "Démarrer");
  EXPECT_TRUE(window.WidgetOf(form.Button1)->visible());
  auto* memo = dynamic_cast<Fl_Text_Display*>(window.WidgetOf(form.Memo));
  ASSERT_NE(memo, nullptr);
  char* memoText = memo->buffer()->text();
  EXPECT_STREQ(memoText, "-> ligne\n");
  free(memoText);
  EXPECT_EQ(window.WidgetOf(form.Timer1), nullptr);

  // The operator's typing reaches the model.
  auto* chooser = dynamic_cast<Fl_Input_Choice*>(window.WidgetOf(form.CBExport));
  ASSERT_NE(chooser, nullptr);
  chooser->value("SitAutoPro");
  chooser->do_callback();
  EXPECT_EQ(form.CBExport.Text(), "SitAutoPro");

  form.State.Finished = true;
  form.Timer1.SetInterval(20);  // the tick is the form's; only its pace is the test's
  EXPECT_EQ(window.Run(), 0);
  EXPECT_EQ(form.State.TickCount, 30);

  // Closing after a run whose gateway upload failed gives the status 1.
  form.paramServeur.SetText("127.0.0.1:" + std::to_string(zolt::testsupport::ClosedPort()));
  EXPECT_EQ(form.UploadToGateway(windir_.Write("TEMP/Fennix/out.xml", "<x/>")),
            "Transfert FTP : Erreur Connexion au serveur. ");
  EXPECT_EQ(window.Run(), 1);
}

}  // namespace
}  // namespace fennix
