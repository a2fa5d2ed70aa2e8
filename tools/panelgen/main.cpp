// panelgen: draws the KX7 front-panel pictures and the program icon.
//
//   panelgen PANEL_FOLDER ICON_FOLDER
//
// Writes PANEL_FOLDER/<NAME>.png for every front-panel picture (24-bit RGB,
// the sizes of PANEL_PICTURES) and <NAME>@2x.png, <NAME>@3x.png at two and
// three times that size for dense screens and zoom and ICON_FOLDER/kx7-<SIZE>.png for every icon
// size (RGBA). The same sources and fonts give the same bytes on every run.
// Needs no display: without QT_QPA_PLATFORM it draws offscreen.

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <utility>
#include <vector>

#include "front_panel.h"
#include "paint_kit.h"
#include "program_icon.h"

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "panelgen: %s\n", message.toLocal8Bit().constData());
  return 1;
}

bool MakeFolder(const QString& folder, QString& error) {
  if (!QDir().mkpath(folder)) {
    error = QStringLiteral("cannot create the folder %1; check the path and its permissions")
                .arg(folder);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 3) {
    return Fail(
        QStringLiteral("usage: panelgen PANEL_FOLDER ICON_FOLDER "
                       "(for example: panelgen resources/panel resources/icons)"));
  }
  const QString panel_folder = arguments.at(1);
  const QString icon_folder = arguments.at(2);

  QString error;
  panelgen::PanelFonts fonts;
  if (!panelgen::LoadPanelFonts(fonts, error) || !panelgen::CheckKeyCaps(error) ||
      !MakeFolder(panel_folder, error) || !MakeFolder(icon_folder, error)) {
    return Fail(error);
  }
  const std::vector<panelgen::PanelPictureJob> jobs = panelgen::PanelPictureJobs(error);
  if (jobs.empty()) {
    return Fail(error);
  }

  for (const int scale : panelgen::PICTURE_SCALES) {
    // Each drawing of the front serves every picture cut from it.
    std::vector<std::pair<panelgen::SceneState, QImage>> scenes;
    const auto scene_image = [&scenes, &fonts,
                              scale](const panelgen::SceneState& state) -> const QImage& {
      for (const auto& [drawn_state, image] : scenes) {
        if (drawn_state == state) {
          return image;
        }
      }
      scenes.emplace_back(state, panelgen::RenderFrontPanel(fonts, state, scale));
      return scenes.back().second;
    };
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    for (const panelgen::PanelPictureJob& job : jobs) {
      const QImage& scene = scene_image(job.scene);
      const QRect area(job.origin * scale, job.size * scale);
      if (!scene.rect().contains(area)) {
        return Fail(QStringLiteral("the picture %1 lies outside the window").arg(job.name));
      }
      const QImage picture = scene.copy(area).convertToFormat(QImage::Format_RGB888);
      if (!panelgen::WritePng(
              picture, panel_folder + QStringLiteral("/%1%2.png").arg(job.name, suffix), error)) {
        return Fail(error);
      }
    }
  }

  for (const int icon_size : panelgen::ICON_SIZES) {
    const QImage icon = panelgen::RenderProgramIcon(icon_size);
    if (!panelgen::WritePng(icon, icon_folder + QStringLiteral("/kx7-%1.png").arg(icon_size),
                            error)) {
      return Fail(error);
    }
  }
  return 0;
}
