#pragma once

#include <QLabel>

#include <memory>

namespace utils {
class IndicatorAnimation;
}

/// A label with a spinning indicator in front of its text, tinted with the
/// label's text colour. It animates while shown (and between start() and stop()).
class WaitingLabelWidget : public QLabel
{
    Q_OBJECT

public:
    explicit WaitingLabelWidget(QWidget *parent = nullptr);
    ~WaitingLabelWidget() override;

    bool isAnimating() const { return m_timerId != 0; }
    int currentFrame() const { return m_frame; }
    int frameCount() const;

public slots:
    void start();
    void stop();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void loadAnimation();

    std::unique_ptr<utils::IndicatorAnimation> m_animation;
    int m_timerId = 0;
    int m_frame = 0;
    bool m_autoStart = true;
};
