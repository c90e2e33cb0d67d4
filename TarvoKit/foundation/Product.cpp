#include "foundation/Product.h"

namespace tarvo {

QString Product::toolName(const QString& tool)
{
    if (tool.compare(QStringLiteral("tarvo"), Qt::CaseInsensitive) == 0) return Product::name;
    return tool;
}

} // namespace tarvo
