/*
 * An empty refusal text from PrivatePlaces means go on; any other text is shown in a warning box
 * and false returned.
 */
#include "app/privatefoldercheck.h"

#include "core/privateplaces.h"
#include "widgets/messagebox.h"

#include <QObject>

namespace kivo::app {

bool privateFolderUsable()
{
    const QString refusal = PrivatePlaces::refusal();
    if (refusal.isEmpty())
        return true;
    ui::MessageBoxes::warning(nullptr, QObject::tr("Kivo tool"), refusal);
    return false;
}

} // namespace kivo::app
