import QtQuick
import Kestrix

Item {
}
