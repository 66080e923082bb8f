// Requesters: Qt's own (non-native) file dialogs, so they behave the same on every desktop
// and under the offscreen platform. Tests answer them ahead of time with
// QkScriptRequesterQk, so no dialog is ever shown in a test.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QUrl>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <algorithm>
#include <vector>
#include <string>
#include <vector>

#include "qk_internal.h"
#include "qk_drive.h"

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
std::string gOfferedFilters;                       // what the last requester offered
std::string gOffered;                              // its folder and offered name

struct Request {
  Kind kind = KIND_OPEN;
  char* folderBuffer = nullptr;
  const char* title = nullptr;
  const QkFileFilter* filter = nullptr;
  bool footage = false;
  const QkFormat** outputFormat = nullptr;
  std::string fileName;  // what the save form offers in its folder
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
      case QK_TAG_REQ_FOOTAGE: r.footage = t->ti_Data != 0; break;
      case QK_TAG_REQ_OUTPUT_FORMAT: r.outputFormat = reinterpret_cast<const QkFormat**>(t->ti_Data); break;
      case QK_TAG_REQ_FILE_NAME:
        if (t->ti_Data) r.fileName = reinterpret_cast<const char*>(t->ti_Data);
        break;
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

// The file a requester offers: its folder and, to save, the name given (only the name: a
// '/' in it is no folder of its).
std::string Offered(const Request& r) {
  std::string folder = StartFolder(r);
  std::string name = r.kind == KIND_SAVE ? r.fileName : std::string();
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

bool CanShowDialogs() {
  if (QkDrivenQk()) return false;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::platformName() != "offscreen" && QGuiApplication::platformName() != "minimal";
}

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; empty: every file
  const QkFormat* format = nullptr;     // the output format it stands for
};

bool Writable(const QkFormat* f) {
  return f && (f->importProperties & QK_IMPORT_WRITABLE) && !(f->importProperties & QK_IMPORT_INTERNAL) && f->extensions &&
         *f->extensions;
}

// "*.mov *.MOV ...": the file system tells case apart, a user does not.
std::string Patterns(const std::vector<std::string>& extensions) {
  if (extensions.empty()) return "*";
  std::string out;
  for (const std::string& e : extensions) {
    std::string upper = e;
    for (char& c : upper) c = (char)toupper((unsigned char)c);
    if (!out.empty()) out += ' ';
    out.append("*.").append(e);
    if (upper != e) out.append(" *.").append(upper);
  }
  return out;
}

void AddExtensions(std::vector<std::string>* to, const char* list) {
  std::string all = list ? list : "";
  size_t start = 0;
  while (start < all.size()) {
    size_t comma = all.find(',', start);
    std::string e = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!e.empty() && std::find(to->begin(), to->end(), e) == to->end()) to->push_back(e);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// What the requester offers, the first one chosen: for footage, one filter for everything the
// program opens, then projects, movies, image sequences; then every file.
std::vector<Filter> FiltersOf(const Request& r) {
  std::vector<Filter> filters;
  if (r.kind == KIND_FOLDER) return filters;
  const bool own = r.filter && r.filter->extension && *r.filter->extension;
  if (r.outputFormat) {
    // The given format first, then the others the library writes, in the list's order.
    const QkFormat* first = Writable(*r.outputFormat) ? *r.outputFormat : nullptr;
    auto add = [&](const QkFormat* f) {
      Filter filter{f->name, {}, f};
      AddExtensions(&filter.extensions, f->extensions);
      filters.push_back(filter);
    };
    if (first) add(first);
    for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i)
      if (Writable(f) && f != first) add(f);
  } else if (r.footage && r.kind == KIND_OPEN) {
    Filter movies{"Movies", {}}, stills{"Image Sequences", {}};
    for (LONG i = 0; const QkFormat* f = GetFormatQk(i); ++i) {
      if (f->importProperties & QK_IMPORT_INTERNAL) continue;  // held in memory, no files
      AddExtensions((f->exportProperties & QK_EXPORT_MOVIE) ? &movies.extensions : &stills.extensions, f->extensions);
    }
    Filter all{"Projects and Footage", {}};
    if (own) all.extensions.push_back(r.filter->extension);
    for (const Filter* f : {&movies, &stills})
      for (const std::string& e : f->extensions) AddExtensions(&all.extensions, e.c_str());
    filters.push_back(all);
    if (own) filters.push_back({r.filter->description ? r.filter->description : "", {r.filter->extension}});
    if (!movies.extensions.empty()) filters.push_back(movies);
    if (!stills.extensions.empty()) filters.push_back(stills);
  } else if (own) {
    filters.push_back({r.filter->description ? r.filter->description : "", {r.filter->extension}});
  }
  if (!filters.empty()) filters.push_back({"All Files", {}});
  return filters;
}

std::string FilterLine(const Filter& f) { return f.name + " (" + Patterns(f.extensions) + ")"; }

// Shows the dialog; nullopt when the user cancelled. chosen: the filter the user left chosen.
std::optional<std::string> ShowDialog(const Request& r, const std::vector<Filter>& filters, int* chosen) {
  const char* defaults[] = {"Open", "Save", "Select Directory"};
  QFileDialog dialog(QkDialogParentQk(), QString::fromUtf8(r.title && *r.title ? r.title : defaults[r.kind]),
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
  if (!filters.empty()) {
    // The filter list shows the names; the patterns would make it as wide as the screen.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    QStringList names;
    for (const Filter& f : filters) names << QString::fromUtf8(FilterLine(f).c_str());
    dialog.setNameFilters(names);
    if (r.kind == KIND_SAVE && r.filter && r.filter->extension) dialog.setDefaultSuffix(QString::fromUtf8(r.filter->extension));
    // An output's name takes the extension of the type chosen.
    if (r.outputFormat && !filters.front().extensions.empty()) {
      dialog.setDefaultSuffix(QString::fromUtf8(filters.front().extensions.front().c_str()));
      QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &filters](const QString& name) {
        for (const Filter& f : filters)
          if (QString::fromUtf8(FilterLine(f).c_str()) == name)
            dialog.setDefaultSuffix(f.extensions.empty() ? QString() : QString::fromUtf8(f.extensions.front().c_str()));
      });
    }
  }
  // Room for the columns: names, sizes, kinds and dates all readable.
  QSize size(960, 600);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(size);
  if (auto* details = dialog.findChild<QTreeView*>()) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(true);
    header->resizeSection(0, size.width() * 45 / 100);
    for (int column = 1; column < header->count(); ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // The name offered, in the folder it starts in (after the filters, which may change it).
  if (r.kind == KIND_SAVE && !r.fileName.empty()) dialog.selectFile(QFile::decodeName(QByteArray(Offered(r).c_str())));
  const int accepted = QkExecDialogQk(&dialog);
  if (accepted != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  for (size_t i = 0; i < filters.size(); ++i)
    if (QString::fromUtf8(FilterLine(filters[i]).c_str()) == dialog.selectedNameFilter()) *chosen = (int)i;
  return QkPathBytesQk(dialog.selectedFiles().first());
}

QkFileSpec Ask(const TagItem* tags, Kind defaultKind) {
  Request r = ReadTags(tags, defaultKind);
  const std::vector<Filter> filters = FiltersOf(r);
  gOfferedFilters.clear();
  for (const Filter& f : filters) gOfferedFilters += FilterLine(f) + "\n";
  gOffered = Offered(r);
  std::optional<std::string> answer;
  int chosen = -1;
  if (!gScript.empty()) {
    answer = gScript.front();
    gScript.pop_front();
    // Nothing typed: what the requester offers, as its button takes it.
    if (answer && answer->empty()) answer = gOffered;
    // A bare name is typed into the dialog's folder, as the dialog itself would take it.
    std::string start = StartFolder(r);
    if (answer && !answer->empty() && answer->front() != '/' && !start.empty())
      answer = start + (start.back() == '/' ? "" : "/") + *answer;
  } else if (CanShowDialogs()) {
    answer = ShowDialog(r, filters, &chosen);
  } else {
    DebugTraceQk("requester cancelled: no display to ask on");
  }
  if (!answer || answer->empty()) return nullptr;
  if (r.outputFormat) {
    if (chosen < 0) {
      // A typed or scripted name: the format its extension names.
      const size_t slash = answer->find_last_of('/'), dot = answer->find_last_of('.');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        const std::string ext = answer->substr(dot + 1);
        for (size_t i = 0; i < filters.size() && chosen < 0; ++i)
          for (const std::string& e : filters[i].extensions)
            if (strcasecmp(e.c_str(), ext.c_str()) == 0) chosen = (int)i;
      }
    }
    if (chosen >= 0 && filters[(size_t)chosen].format) *r.outputFormat = filters[(size_t)chosen].format;
  }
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

const char* QkRequesterFiltersQk() { return gOfferedFilters.c_str(); }

const char* QkRequesterOfferedQk() { return gOffered.c_str(); }

void QkClearRequesterScriptQk() {
  gScript.clear();
  for (std::string& f : gRemembered) f.clear();
}
