#pragma once

#include <QWidget>

class QPaintEvent;

namespace utils {

/// A top-level window without the system's frame that draws its own panel: a
/// vertical gradient in the palette's window colour with light top and left
/// edges and dark bottom and right ones, softly shadowed on a transparent
/// window. The updater window stands on it.
class FramelessWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FramelessWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    static constexpr int kMargin = 8;
    static constexpr int kShadowRadius = 6;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace utils
