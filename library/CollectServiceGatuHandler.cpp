// The one-shot receiver of an add-to-collect reply: notes a success and frees itself.
#include "CollectServiceGatuHandler.h"

#include "CVConstants.h"
#include "CVGatuCell.h"
#include "WinDebug.h"

void CollectServiceGatuHandler::onGatuSuccess(int32_t, CVGatuCell* cell, const rapidjson::Value*) {
    if (cell && cell->apiName == GatuApi::addSongs) OutputDebugStringA("success!");
    delete this;
}

void CollectServiceGatuHandler::onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) { delete this; }
