// Which membership a quality's streaming URL asks for, by purpose.
#include "CVListenFile.h"

int32_t CVListenFile::getUpgradeRole(int32_t purpose) const {
    for (const CVPurviewOperation& operation : purviewRole.operations)
        if (operation.purpose == purpose) return operation.upgradeRole;
    return 0;
}
