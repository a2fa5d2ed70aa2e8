#include "shell/zoom.h"

#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include <algorithm>
#include <cmath>

#include "base/config_folder.h"
#include "base/file_access.h"
#include "base/report.h"
#include "panel/keys.h"
#include "shell/png_resource.h"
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

namespace {

QString ScaledName(const QString& base, int scale) {
  return scale == 1 ? base : base + QStringLiteral("@%1x").arg(scale);
}

}  // namespace

void PanelArt::Load(std::string& missing) {
  pictures_.clear();
  for (const PanelPicture& picture : PANEL_PICTURES) {
    Sets sets;
    sets.base =
        QStringLiteral(":/panel/") +
        QString::fromLatin1(picture.name.data(), static_cast<qsizetype>(picture.name.size()));
    if (!Present(sets, 0)) {
      missing += (missing.empty() ? "" : ", ") + std::string(picture.name);
      continue;
    }
    pictures_.emplace(std::string(picture.name), std::move(sets));
  }
}

bool PanelArt::Present(Sets& sets, std::size_t scale_index) {
  std::optional<bool>& present = sets.present[scale_index];
  if (!present) present = QFileInfo::exists(ScaledName(sets.base, SCALES[scale_index]));
  return *present;
}

// The smallest set at least as fine as the device; the finest there is when
// the device is finer still. Asks only about the sets up to that one.
std::size_t PanelArt::BestSet(Sets& sets, qreal device_scale) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < SCALES.size(); ++i) {
    if (!Present(sets, i)) continue;
    best = i;
    if (SCALES[i] + 1e-6 >= device_scale) break;
  }
  return best;
}

const QPixmap* PanelArt::Picture(std::string_view name, qreal device_scale) {
  if (device_scale != drawn_scale_) {
    // A new zoom or screen: what the old one drew is no longer shown, the
    // pressed keys' pictures included.
    drawn_scale_ = device_scale;
    for (auto& [each_name, sets] : pictures_) {
      const std::size_t keep = BestSet(sets, device_scale);
      for (std::size_t i = 0; i < SCALES.size(); ++i) {
        if (i != keep) sets.decoded[i] = QPixmap();
      }
    }
  }
  const auto found = pictures_.find(name);
  if (found == pictures_.end()) return nullptr;
  Sets& sets = found->second;
  const std::size_t best = BestSet(sets, device_scale);
  QPixmap& pixmap = sets.decoded[best];
  if (pixmap.isNull()) {
    // Through QImage, not QPixmap::load(): that would keep a second copy in
    // the process-wide pixmap cache, and letting a scale go would free
    // nothing.
    const QImage image = ReadPng(ScaledName(sets.base, SCALES[best]));
    if (image.isNull()) return nullptr;
    // The pictures have no transparency: three bytes a pixel hold them
    // whole, where Qt would keep four. Only for the 1x set, which is drawn
    // one window pixel to one device pixel, a plain copy; the finer sets
    // may be scaled down smoothly, and are kept in the format Qt scales.
    pixmap = SCALES[best] == 1 && !image.hasAlphaChannel()
                 ? QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB888),
                                      Qt::NoFormatConversion)
                 : QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(SCALES[best]);
  }
  return &pixmap;
}

int PanelArt::DecodedAt(int scale) const {
  const auto at = std::find(SCALES.begin(), SCALES.end(), scale);
  if (at == SCALES.end()) return 0;
  const auto index = static_cast<std::size_t>(at - SCALES.begin());
  return static_cast<int>(std::count_if(pictures_.begin(), pictures_.end(), [&](const auto& entry) {
    return !entry.second.decoded[index].isNull();
  }));
}

}  // namespace kx7
