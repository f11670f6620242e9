#pragma once
// Stands in for logind in every test: it only records what was asked, so no
// test can shut down, suspend or log off the machine.

#include "player/power_manager.h"

#include <vector>

class TFakePowerManager : public TPowerManager
{
public:
    bool request(TShutdownWindowsType type) override
    {
        requests.push_back(type);
        return accept;
    }

    std::vector<TShutdownWindowsType> requests;
    bool accept = true;
};
