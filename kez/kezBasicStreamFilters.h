// The base of the library's own filters: it keeps the link to the filter below.
#pragma once

#include <memory>
#include <string>

#include "base/TObject.h"
#include "kez/kezStreamFilters.h"

namespace korvex {

class TkezBaseStreamFilter : public TObject, public IStreamFilter {
public:
    std::string ClassName() const override { return "TkezBaseStreamFilter"; }

    void SetNextFilter(std::shared_ptr<IStreamFilter> next) override { FNextFilter = std::move(next); }
    std::string GetVersion() const override;

protected:
    const std::shared_ptr<IStreamFilter>& NextFilter() const { return FNextFilter; }

private:
    std::shared_ptr<IStreamFilter> FNextFilter;
};

}  // namespace korvex
