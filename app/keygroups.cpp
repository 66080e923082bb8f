#include "keygroups.h"

#include "stringids.h"

namespace {

// The General group's named commands come with the command table.
const QkCommandPair kGeneral[] = {{0, 0}};

const QkCommandPair kRequesters[] = {
    {STR_CMD_OKAY, 501}, {STR_CMD_CANCEL, 502}, {STR_CMD_ABORT, 503}, {STR_CMD_YES, 504},
    {STR_CMD_NO, 505},   {STR_CMD_DONT_SAVE, 506}, {0, 0},
};

QkKeyGroup gRequesters = {nullptr, 0, STR_GROUP_REQUESTERS, 0, kRequesters, 0};
QkKeyGroup gGeneral = {&gRequesters, 0, STR_GROUP_GENERAL, 0, kGeneral, 0};

}  // namespace

const QkKeyGroup* ProgramKeyGroups() { return &gGeneral; }
