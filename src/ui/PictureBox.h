// A borderless picture box: shows a picture at its natural size from the top-left
// corner, optionally sizing itself to the picture, and reports clicks, double-clicks and
// mouse moves (it receives none while hidden). One that takes the keyboard focus is clicked
// with Space or Enter as well.
#pragma once

#include <QImage>
#include <QWidget>

namespace tunivox {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setAutoSize(bool on) { m_autoSize = on; }
    // A null image empties the box. With auto-size on, the box takes the picture's size.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }

signals:
    void clicked();
    void doubleClicked();
    void mouseMoved(Qt::MouseButtons buttons, QPoint pos);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage m_picture;
    bool m_autoSize = false;
};

} // namespace tunivox
