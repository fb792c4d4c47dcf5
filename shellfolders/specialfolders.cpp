#include "shellfolders/specialfolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <array>

namespace vq::shellfolders {

namespace {

constexpr std::array<TSpecialFolder, 58> kSpecialFolders = {{
    {0x00, "CSIDL_DESKTOP"},
    {0x01, "CSIDL_INTERNET"},
    {0x02, "CSIDL_PROGRAMS"},
    {0x03, "CSIDL_CONTROLS"},
    {0x04, "CSIDL_PRINTERS"},
    {0x05, "CSIDL_PERSONAL"},
    {0x06, "CSIDL_FAVORITES"},
    {0x07, "CSIDL_STARTUP"},
    {0x08, "CSIDL_RECENT"},
    {0x09, "CSIDL_SENDTO"},
    {0x0A, "CSIDL_BITBUCKET"},
    {0x0B, "CSIDL_STARTMENU"},
    {0x0C, "CSIDL_MYDOCUMENTS"},
    {0x0D, "CSIDL_MYMUSIC"},
    {0x0E, "CSIDL_MYVIDEO"},
    {0x10, "CSIDL_DESKTOPDIRECTORY"},
    {0x11, "CSIDL_DRIVES"},
    {0x12, "CSIDL_NETWORK"},
    {0x13, "CSIDL_NETHOOD"},
    {0x14, "CSIDL_FONTS"},
    {0x15, "CSIDL_TEMPLATES"},
    {0x16, "CSIDL_COMMON_STARTMENU"},
    {0x17, "CSIDL_COMMON_PROGRAMS"},
    {0x18, "CSIDL_COMMON_STARTUP"},
    {0x19, "CSIDL_COMMON_DESKTOPDIRECTORY"},
    {0x1A, "CSIDL_APPDATA"},
    {0x1B, "CSIDL_PRINTHOOD"},
    {0x1C, "CSIDL_LOCAL_APPDATA"},
    {0x1D, "CSIDL_ALTSTARTUP"},
    {0x1E, "CSIDL_COMMON_ALTSTARTUP"},
    {0x1F, "CSIDL_COMMON_FAVORITES"},
    {0x20, "CSIDL_INTERNET_CACHE"},
    {0x21, "CSIDL_COOKIES"},
    {0x22, "CSIDL_HISTORY"},
    {0x23, "CSIDL_COMMON_APPDATA"},
    {0x24, "CSIDL_WINDOWS"},
    {0x25, "CSIDL_SYSTEM"},
    {0x26, "CSIDL_PROGRAM_FILES"},
    {0x27, "CSIDL_MYPICTURES"},
    {0x28, "CSIDL_PROFILE"},
    {0x29, "CSIDL_SYSTEMX86"},
    {0x2A, "CSIDL_PROGRAM_FILESX86"},
    {0x2B, "CSIDL_PROGRAM_FILES_COMMON"},
    {0x2C, "CSIDL_PROGRAM_FILES_COMMONX86"},
    {0x2D, "CSIDL_COMMON_TEMPLATES"},
    {0x2E, "CSIDL_COMMON_DOCUMENTS"},
    {0x2F, "CSIDL_COMMON_ADMINTOOLS"},
    {0x30, "CSIDL_ADMINTOOLS"},
    {0x31, "CSIDL_CONNECTIONS"},
    {0x35, "CSIDL_COMMON_MUSIC"},
    {0x36, "CSIDL_COMMON_PICTURES"},
    {0x37, "CSIDL_COMMON_VIDEO"},
    {0x38, "CSIDL_RESOURCES"},
    {0x39, "CSIDL_RESOURCES_LOCALIZED"},
    {0x3A, "CSIDL_COMMON_OEM_LINKS"},
    {0x3B, "CSIDL_CDBURN_AREA"},
    {0x3D, "CSIDL_COMPUTERSNEARME"},
    {0x3E, "CSIDL_PROFILES"},
}};

// Identifiers with a folder here; the rest (printers, network, control panel,
// recycle bin and the like) have no counterpart.
struct TFolderSource {
  int32_t ID;
  QString (*Path)();
};

QString Writable(QStandardPaths::StandardLocation Location) {
  return QStandardPaths::writableLocation(Location);
}

const TFolderSource kFolderSources[] = {
    {0x00, [] { return QDir::rootPath(); }},
    {0x11, [] { return QDir::rootPath(); }},
    {0x28, [] { return QDir::homePath(); }},
    {0x3E, [] { return QFileInfo(QDir::homePath()).absolutePath(); }},
    {0x05, [] { return Writable(QStandardPaths::DocumentsLocation); }},
    {0x0C, [] { return Writable(QStandardPaths::DocumentsLocation); }},
    {0x0D, [] { return Writable(QStandardPaths::MusicLocation); }},
    {0x0E, [] { return Writable(QStandardPaths::MoviesLocation); }},
    {0x27, [] { return Writable(QStandardPaths::PicturesLocation); }},
    {0x10, [] { return Writable(QStandardPaths::DesktopLocation); }},
    {0x15, [] { return Writable(QStandardPaths::TemplatesLocation); }},
    {0x2E, [] { return Writable(QStandardPaths::PublicShareLocation); }},
    {0x14, [] { return Writable(QStandardPaths::FontsLocation); }},
    {0x1A, [] { return Writable(QStandardPaths::GenericConfigLocation); }},
    {0x1C, [] { return Writable(QStandardPaths::GenericDataLocation); }},
    {0x20, [] { return Writable(QStandardPaths::GenericCacheLocation); }},
};

}  // namespace

std::span<const TSpecialFolder> SpecialFolders() {
  return kSpecialFolders;
}

bool IsSpecialFolderID(int32_t ID) {
  return std::any_of(kSpecialFolders.begin(), kSpecialFolders.end(),
                     [ID](const TSpecialFolder& Folder) { return Folder.ID == ID; });
}

QString SpecialFolderPath(int32_t ID) {
  for (const TFolderSource& Source : kFolderSources) {
    if (Source.ID != ID) continue;
    const QString Path = Source.Path();
    if (Path.isEmpty() || !QFileInfo(Path).isDir()) return {};
    return QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
  }
  return {};
}

}  // namespace vq::shellfolders
