#include "shell/zoom.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

#include "base/config_folder.h"
#include "base/file_access.h"
#include "base/report.h"
#include "panel/keys.h"
#include "shell/terminal_face.h"

namespace kx7 {
namespace {
constexpr char ZOOM_KEY[] = "view/zoom_percent";
}  // namespace

int ClampZoom(int factor) {
  return std::clamp(factor, ZOOM_FACTORS.front(), ZOOM_FACTORS.back());
}

int StepZoom(int factor, int direction) {
  return ClampZoom(ClampZoom(factor) + (direction > 0 ? 1 : -1));
}

int LargestFittingZoom(QSize chrome, QSize available) {
  int largest = DEFAULT_ZOOM;
  for (const int factor : ZOOM_FACTORS) {
    const QSize window(CLIENT_WIDTH * factor + chrome.width(),
                       CLIENT_HEIGHT * factor + chrome.height());
    if (window.width() <= available.width() && window.height() <= available.height()) {
      largest = std::max(largest, factor);
    }
  }
  return largest;
}

QString ViewSettingsPath() {
  const std::string folder = KelvoConfigFolder(false);
  return QString::fromStdString(folder.empty() ? TemporaryFolder() : folder) +
         QStringLiteral("kx7sim.conf");
}

// Only a missing or regular file is read or written: a FIFO there would
// hold the start for ever, a device or folder is not ours. The start's load
// says so (once a run); a save then only refuses.
FileCheck ViewSettingsCheck() {
  return CheckFilePath(ViewSettingsPath().toStdString(), true);
}

int LoadZoom() {
  if (const FileCheck check = ViewSettingsCheck(); check.kind == FileKind::OTHER) {
    ReportLine(check.problem + "; the zoom is not kept. Move it away to keep the zoom again.");
    return DEFAULT_ZOOM;
  }
  const QSettings file(ViewSettingsPath(), QSettings::IniFormat);
  bool number = false;
  const int percent = file.value(ZOOM_KEY).toInt(&number);
  const auto offered = std::find(ZOOM_FACTORS.begin(), ZOOM_FACTORS.end(), percent / 100);
  if (!number || percent % 100 != 0 || offered == ZOOM_FACTORS.end()) return DEFAULT_ZOOM;
  return *offered;
}

bool SaveZoom(int factor) {
  KelvoConfigFolder(true);
  if (ViewSettingsCheck().kind == FileKind::OTHER) return false;
  QSettings file(ViewSettingsPath(), QSettings::IniFormat);
  file.setValue(ZOOM_KEY, ClampZoom(factor) * 100);
  file.sync();
  return file.status() == QSettings::NoError;
}

void PanelArt::Load(std::string& missing) {
  for (const PanelPicture& picture : PANEL_PICTURES) {
    const QString base =
        QStringLiteral(":/panel/") +
        QString::fromLatin1(picture.name.data(), static_cast<qsizetype>(picture.name.size()));
    std::array<QPixmap, 3> sets;
    for (std::size_t i = 0; i < SCALES.size(); ++i) {
      const QString name = SCALES[i] == 1 ? base : base + QStringLiteral("@%1x").arg(SCALES[i]);
      if (sets[i].load(name)) sets[i].setDevicePixelRatio(SCALES[i]);
    }
    if (sets[0].isNull()) {
      missing += (missing.empty() ? "" : ", ") + std::string(picture.name);
      continue;
    }
    pictures_.emplace(std::string(picture.name), std::move(sets));
  }
}

const QPixmap* PanelArt::Picture(std::string_view name, qreal device_scale) const {
  const auto found = pictures_.find(name);
  if (found == pictures_.end()) return nullptr;
  const std::array<QPixmap, 3>& sets = found->second;
  // The smallest set at least as fine as the device; the finest there is
  // when the device is finer still.
  const QPixmap* best = &sets[0];
  for (std::size_t i = 0; i < SCALES.size(); ++i) {
    if (sets[i].isNull()) continue;
    best = &sets[i];
    if (SCALES[i] + 1e-6 >= device_scale) break;
  }
  return best;
}

}  // namespace kx7
