#pragma once
// Shown when a package of everything is about to be made: what it will hold (each archive and
// file, its size and what it carries), a box for each part the user may hold back, redaction, and
// "do not show this again". Packing only makes the file on this computer; nothing is sent. The
// default button, and any other way of closing, packs as the boxes stand: untouched, exactly the
// package the tool has always made.
#include "collect/packchoices.h"
#include "widgets/modaldialog.h"

#include <QList>

#include <array>

class QCheckBox;
class QPushButton;

class PackListDialog : public QModalDialog
{
    Q_OBJECT

public:
    explicit PackListDialog(const QList<kivo::collect::PlannedEntry>& plan, QWidget* parent = nullptr);

    kivo::collect::PackChoices choices() const;
    bool dontShowAgain() const;

private:
    std::array<QCheckBox*, 4> m_parts{};
    QCheckBox* m_redact = nullptr;
    QCheckBox* m_hide = nullptr;
    QPushButton* m_pack = nullptr;
};
