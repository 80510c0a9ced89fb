#pragma once

#include <QString>
#include <QWidget>

namespace pages {

// A page that is not built yet: its title and one sentence, at the top.
class ComingSoon : public QWidget {
    Q_OBJECT
public:
    ComingSoon(const QString& title, const QString& text, QWidget* parent = nullptr);
};

}  // namespace pages
