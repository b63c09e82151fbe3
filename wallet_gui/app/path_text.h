#pragma once
// File names and paths in the platform's own encoding, both ways.

#include <QFile>
#include <QString>
#include <filesystem>

namespace lumora::app {

inline QString text_of(const std::filesystem::path& p) {
  return QFile::decodeName(QByteArray::fromStdString(p.string()));
}
inline std::filesystem::path path_of(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

}  // namespace lumora::app
