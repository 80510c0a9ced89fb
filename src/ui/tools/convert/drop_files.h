#pragma once

#include <QListWidget>

namespace convert_page {

class ConvertPage;

// The page's list: takes drops of local files and shows a hint while empty.
class DropFiles : public QListWidget {
    Q_OBJECT
public:
    explicit DropFiles(ConvertPage* page);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ConvertPage* page_;
};

}  // namespace convert_page
