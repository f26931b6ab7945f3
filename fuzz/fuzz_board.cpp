// Board files read in one go, into a bare scene: the manifest with every
// record kind, and every stored picture and animation, decoded the way a
// load decodes them (pool threads included). fuzz_open takes the same input
// through File > Open on a real canvas.
#include "fuzz/boardrecipe.h"
#include "fuzz/fuzzsupport.h"

#include "board/tvxformat.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include <QDir>
#include <QGraphicsScene>
#include <QJsonArray>

#include <unistd.h>

namespace {
class Host final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};
} // namespace

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::temp().filePath(QStringLiteral("tavolix-fuzz-%1.tvx").arg(getpid()));
    if (!BoardRecipe::write(FuzzSupport::bytes(data, size), path))
        return 0;
    Host host;
    QGraphicsScene scene;
    for (int reduction : {0, 64}) {
        TvxFormat::LoadTarget target;
        target.scene = &scene;
        target.groupHost = &host;
        target.reductionLimit = reduction;
        target.clear = [&scene] { scene.clear(); };
        target.addItem = [&scene](MovableImageItem *item, bool) { scene.addItem(item); };
        target.addGroup = [&scene](GroupItem *group) { scene.addItem(group); };
        target.setPalette = [](const QJsonArray &) {};
        target.setViewState = [](double, double, double) {};
        TvxFormat::readBoard(path, target, {});
        scene.clear();
    }
    return 0;
}
