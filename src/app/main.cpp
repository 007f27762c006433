// The window program: registered broker connections, their objects and the command console.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <QDialog>
#include <QTimer>

#include "app/AppSupport.h"
#include "app/MainFrm.h"
#include "platform/MainThread.h"
#include "platform/SystemInfo.h"

namespace {

// Whether Qt can open a window here; without one it would abort instead of explaining.
bool DisplayAvailable(std::string& why) {
  if (!velquon::platform::EnvironmentVariable("QT_QPA_PLATFORM").empty())
    return true;  // offscreen, vnc, an explicit choice
  if (!velquon::platform::EnvironmentVariable("WAYLAND_DISPLAY").empty()) return true;
  const std::string display = velquon::platform::EnvironmentVariable("DISPLAY");
  if (display.empty()) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  // A local X display ":N" has its socket in /tmp/.X11-unix.
  if (display[0] == ':') {
    const std::string number = display.substr(1, display.find('.') - 1);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0) {
      why = "no X server answers on DISPLAY=" + display;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velquon;
  platform::SetConsoleApplication(false);

  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[i + 1];
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "Usage: velquon [--screenshot <file.png>]\n"
                   "  --screenshot  save an image of the window once it is shown, then quit\n";
      return 0;
    }
  }

  std::string why;
  if (!DisplayAvailable(why)) {
    std::cerr << "velquon: cannot open the window: " << why << ".\n"
              << "Run it in a desktop session, or set QT_QPA_PLATFORM=offscreen.\n";
    return 2;
  }

  app::TVelquonApplication application(argc, argv);
  app::InitApplication(application);
  platform::MarkMainThread();
  platform::InstallMainThreadDispatcher(std::make_shared<app::TQtMainThreadDispatcher>());
  // Socket waits of the main thread keep the window painting.
  platform::SetMainThreadWaitSlice(app::kMainThreadWaitSliceMs);

  if (!screenshot.empty()) {
    // Nobody is there to answer a message box: print it and go on.
    app::SetModalRunner([](QDialog& dialog) {
      std::cerr << "velquon: dialog \"" << dialog.windowTitle().toStdString() << "\" skipped\n";
      return static_cast<int>(QDialog::Rejected);
    });
  }

  int result = 0;
  {
    app::TMainForm form;
    form.show();
    if (!screenshot.empty()) {
      QTimer::singleShot(400, &form, [&form, &screenshot] {
        if (!form.grab().save(QString::fromStdString(screenshot))) {
          std::cerr << "velquon: cannot save " << screenshot << "\n";
          QCoreApplication::exit(1);
          return;
        }
        QCoreApplication::exit(0);
      });
    }
    result = application.exec();
  }
  platform::SetMainThreadWaitSlice(0);
  platform::InstallMainThreadDispatcher(nullptr);
  return result;
}
