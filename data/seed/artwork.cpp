/*
 * Turns one SVG file into the bytes of a PNG or JPEG picture. Draw reads the file as text, puts
 * the colour in, lets QSvgRenderer parse the result, paints it into an image and encodes that in
 * memory; a step that fails throws ArtworkError with the file's path. Qt's GUI application must be
 * alive first, so an Application has to be constructed before Draw is called.
 */
#include "artwork.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <memory>

namespace corvane::artwork {

struct Application::Parts {
    std::unique_ptr<QGuiApplication> app;
};

Application::Application(int& argc, char** argv) : parts_(std::make_unique<Parts>()) {
    // Qt reads the variable while the QGuiApplication is constructed, so it must be set before
    // that. An empty value counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    parts_->app = std::make_unique<QGuiApplication>(argc, argv);
}

// Defined here, where Parts is complete; unique_ptr cannot delete the incomplete type that the
// header shows.
Application::~Application() = default;

std::vector<std::uint8_t> Draw(const std::filesystem::path& svg, const Drawing& drawing,
                               const std::string& format) {
    // A plain QCoreApplication fails this test as well as none at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw ArtworkError("drawing " + svg.string() + " needs the GUI application");
    const QString file = QString::fromStdString(svg.string());
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw ArtworkError("cannot read " + svg.string());
    QByteArray text = in.readAll();
    if (drawing.Colour) {
        static const QRegularExpression rgb("^#[0-9a-fA-F]{6}$");
        const QString colour = QString::fromStdString(*drawing.Colour);
        if (!rgb.match(colour).hasMatch())
            throw ArtworkError(svg.string() + ": the colour " + *drawing.Colour +
                               " is not #rrggbb");
        // Replaced in the text before parsing; the check above leaves only # and six hex digits to
        // go into the XML.
        text.replace("currentColor", colour.toLatin1());
    }
    QSvgRenderer renderer(text);
    if (!renderer.isValid())
        throw ArtworkError(svg.string() + ": not an SVG that can be drawn");
    const QSize size = renderer.defaultSize();
    if (size.isEmpty() || size.width() > 8192 || size.height() > 8192)
        throw ArtworkError(svg.string() + ": the SVG gives no usable width and height");
    const bool jpeg = format == "JPG" || format == "JPEG";
    if (!jpeg && format != "PNG")
        throw ArtworkError(svg.string() + ": no picture format " + format);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(jpeg ? Qt::white : Qt::transparent); // a JPEG has no transparency
    {
        // The inner block ends the painter before the image is converted and encoded.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (drawing.Mirror) {
            // Together these map x to width - x: at width 80, a shape over 0 to 20 lands on 60 to
            // 80.
            p.translate(size.width(), 0);
            p.scale(-1, 1);
        }
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!(jpeg ? image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 92)
               : image.save(&buffer, "PNG")))
        throw ArtworkError(svg.string() + ": the picture could not be encoded");
    return {bytes.begin(), bytes.end()};
}

} // namespace corvane::artwork
