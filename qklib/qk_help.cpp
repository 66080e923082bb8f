// The program's help: an HTML page the build lays out beside the program ("Help/NAME.html"),
// shown in the desktop's browser through xdg-open. The page's path is handed to the opener as
// one argument of its own, never through a shell, so no name of a folder can become a
// command. What goes wrong is said to the user: the page missing, no xdg-open, no browser.
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <string>
#include <vector>

#include "qk_drive.h"
#include "qk_internal.h"

namespace {

// The opener tests give in place of the desktop's (null: the desktop's, on a real display).
std::string gOpenerOverride;
bool gOpenerOverridden = false;

// The help pages being opened, kept until their opener has finished.
std::vector<QPointer<QProcess>> gOpeners;

std::string BaseName(const char* file) {
  std::string name = file ? file : "";
  if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// What xdg-open's exit status says (its manual's list).
const char* OpenerFailure(int status) {
  switch (status) {
    case 1: return "it was called wrongly";
    case 2: return "it found no such file";
    case 3: return "no browser or other program to show the page was found";
    case 4: return "the browser could not show it";
    default: return "it failed";
  }
}

void Forget(QProcess* p) {
  for (auto& o : gOpeners)
    if (o == p) o = nullptr;
  p->deleteLater();
}

}  // namespace

void QkSetHelpOpenerQk(const char* program) {
  gOpenerOverridden = program != nullptr;
  gOpenerOverride = program ? program : "";
}

void HelpQk(const char* helpFile, const TagItem*) {
  QkEnvironment* env = GetEnvironmentQk();
  if (!env) return;
  const std::string name = BaseName(helpFile);
  std::string folder = FileSpecToDosQk(env->programFolder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string page = folder + "Help/" + name + ".html";
  DebugTraceQk("help: %s", page.c_str());
  if (!QFileInfo(QString::fromUtf8(page.c_str())).isFile()) {
    UserMessageQk("Velmo cannot show its help: the help page is not installed.\n%s is missing.", page.c_str());
    return;
  }
  std::string opener = "xdg-open";
  if (gOpenerOverridden) {
    opener = gOpenerOverride;
  } else if (!QkOnRealDisplayQk()) {
    DebugTraceQk("help not opened: no desktop to show it on");
    return;
  }
  const QString url = QUrl::fromLocalFile(QFile::decodeName(QByteArray(page.c_str()))).toString(QUrl::FullyEncoded);
  auto* process = new QProcess();
  process->setProgram(QString::fromUtf8(opener.c_str()));
  process->setArguments({url});
  // What the opener prints is no concern of the program's terminal.
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  const std::string shown = page, program = opener;
  QObject::connect(process, &QProcess::errorOccurred, [process, shown, program](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    QkReportLaterQk("Velmo cannot open its help in a browser: " + program +
                    " (which opens pages in the desktop's browser) could not be started; is it installed?\n"
                    "The help is the page " + shown + ".");
    Forget(process);
  });
  QObject::connect(process, &QProcess::finished, [process, shown, program](int status, QProcess::ExitStatus how) {
    if (how != QProcess::NormalExit || status != 0)
      QkReportLaterQk("Velmo could not open its help in a browser: " + program + " says " +
                      (how == QProcess::NormalExit ? OpenerFailure(status) : "nothing, it stopped") + " (status " +
                      std::to_string(status) + ").\nThe help is the page " + shown + ".");
    Forget(process);
  });
  gOpeners.emplace_back(process);
  process->start();
}

int QkHelpOpenersRunningQk() {
  int n = 0;
  for (auto& o : gOpeners)
    if (o && o->state() != QProcess::NotRunning) ++n;
  return n;
}
