// Requesters: Qt's own (non-native) file dialogs, so they behave the same on every desktop
// and under the offscreen platform. Tests answer them ahead of time with
// QkScriptRequesterQk, so no dialog is ever shown in a test.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "qk_internal.h"

// Qt holds names as text: a name that is no UTF-8 comes back from a dialog with U+FFFD in
// place of its bytes. Each component that does not exist as spelled is looked up among its
// folder's entries by the text Qt would show for them; the one entry that matches gives its
// bytes. A name nothing matches (a file to be made) keeps Qt's spelling.
std::string QkPathBytesQk(const QString& path) {
  const QByteArray spelled = QFile::encodeName(path);
  struct stat st;
  if (path.isEmpty() || lstat(spelled.constData(), &st) == 0) return spelled.toStdString();
  std::string out = path.startsWith('/') ? "/" : "";
  auto join = [&out](const std::string& piece) {
    return out.empty() ? piece : out.back() == '/' ? out + piece : out + "/" + piece;
  };
  for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
    std::string piece = QFile::encodeName(part).toStdString();
    if (lstat(join(piece).c_str(), &st) != 0) {
      std::vector<std::string> matches;
      if (DIR* dir = opendir(out.empty() ? "." : out.c_str())) {
        while (dirent* e = readdir(dir))
          if (QFile::decodeName(QByteArray(e->d_name)) == part) matches.emplace_back(e->d_name);
        closedir(dir);
      }
      if (matches.size() == 1) piece = matches[0];
    }
    out = join(piece);
  }
  return out;
}

// A dropped file's name as the system has it: the URL carries the bytes percent-encoded,
// whether they are UTF-8 or not.
std::string QkLocalPathBytesQk(const QUrl& url) {
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

namespace {

enum Kind { KIND_OPEN = 0, KIND_SAVE = 1, KIND_FOLDER = 2 };

std::string gRemembered[3];                        // the last folder of each kind
std::deque<std::optional<std::string>> gScript;    // answers given ahead of time

struct Request {
  Kind kind = KIND_OPEN;
  char* folderBuffer = nullptr;
  const char* title = nullptr;
  const QkFileFilter* filter = nullptr;
};

Request ReadTags(const TagItem* tags, Kind defaultKind) {
  Request r;
  r.kind = defaultKind;
  const TagItem* cursor = tags;
  while (const TagItem* t = NextTagItem(&cursor)) {
    switch (t->ti_Tag) {
      case QK_TAG_REQ_FOLDER: r.folderBuffer = reinterpret_cast<char*>(t->ti_Data); break;
      case QK_TAG_REQ_TITLE: r.title = QkTextQk(reinterpret_cast<const char*>(t->ti_Data)); break;
      case QK_TAG_REQ_FILTER: r.filter = reinterpret_cast<const QkFileFilter*>(t->ti_Data); break;
      case QK_TAG_REQ_OPEN_FORM:
        if (defaultKind != KIND_FOLDER) r.kind = KIND_OPEN;
        break;
      case QK_TAG_REQ_SAVE_FORM:
        if (defaultKind != KIND_FOLDER) r.kind = KIND_SAVE;
        break;
      default: break;
    }
  }
  return r;
}

// The folder part of a path, without a trailing '/' (except the root).
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string StartFolder(const Request& r) {
  if (r.folderBuffer && *r.folderBuffer) return r.folderBuffer;
  return gRemembered[r.kind];
}

bool CanShowDialogs() {
  if (QkDrivenQk()) return false;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::platformName() != "offscreen" && QGuiApplication::platformName() != "minimal";
}

// Shows the dialog; nullopt when the user cancelled.
std::optional<std::string> ShowDialog(const Request& r) {
  const char* defaults[] = {"Open", "Save", "Select Directory"};
  QFileDialog dialog(nullptr, QString::fromUtf8(r.title && *r.title ? r.title : defaults[r.kind]),
                     QString::fromUtf8(StartFolder(r).c_str()));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (r.kind == KIND_FOLDER) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else if (r.kind == KIND_SAVE) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (r.filter && r.filter->extension && *r.filter->extension && r.kind != KIND_FOLDER) {
    QString desc = QString::fromUtf8(r.filter->description ? r.filter->description : "");
    QString ext = QString::fromUtf8(r.filter->extension);
    dialog.setNameFilters({QString("%1 (*.%2)").arg(desc, ext), QString("All Files (*)")});
    if (r.kind == KIND_SAVE) dialog.setDefaultSuffix(ext);
  }
  QkEnvironment& env = QkLib().env;
  ++env.modalDepth;
  const int accepted = dialog.exec();
  --env.modalDepth;
  if (accepted != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QkPathBytesQk(dialog.selectedFiles().first());
}

QkFileSpec Ask(const TagItem* tags, Kind defaultKind) {
  Request r = ReadTags(tags, defaultKind);
  std::optional<std::string> answer;
  if (!gScript.empty()) {
    answer = gScript.front();
    gScript.pop_front();
    // A bare name is typed into the dialog's folder, as the dialog itself would take it.
    std::string start = StartFolder(r);
    if (answer && !answer->empty() && answer->front() != '/' && !start.empty())
      answer = start + (start.back() == '/' ? "" : "/") + *answer;
  } else if (CanShowDialogs()) {
    answer = ShowDialog(r);
  } else {
    DebugTraceQk("requester cancelled: no display to ask on");
  }
  if (!answer || answer->empty()) return nullptr;
  // The chosen name is used as given; opening it is the caller's job.
  QkFileSpec spec = MakeFileSpecQk(answer->c_str());
  if (!spec) return nullptr;
  std::string path = FileSpecToDosQk(spec);
  std::string folder = r.kind == KIND_FOLDER ? path : FolderOf(path);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!folder.empty()) {
    gRemembered[r.kind] = folder;
    if (r.folderBuffer) snprintf(r.folderBuffer, 1024, "%s", folder.c_str());
  }
  return spec;
}

}  // namespace

QkFileSpec AskFileNameQk(const TagItem* tags) { return Ask(tags, KIND_OPEN); }

// The plain dialog has no thumbnail browser: the trim range and the options word the
// caller passes come back as they were given.
QkFileSpec RequestFileSpecQk(const TagItem* tags) { return Ask(tags, KIND_OPEN); }

QkFileSpec AskDirectoryQk(const TagItem* tags) { return Ask(tags, KIND_FOLDER); }

void QkScriptRequesterQk(const char* path) {
  if (path) gScript.emplace_back(std::string(path));
  else gScript.emplace_back(std::nullopt);
}

void QkClearRequesterScriptQk() {
  gScript.clear();
  for (std::string& f : gRemembered) f.clear();
}
