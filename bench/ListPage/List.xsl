<?xml version="1.0" encoding="UTF-8"?>
<!-- The list page's table: a header row, then one row per vehicle. The price comes with a
     decimal point (XMLServer runs with numbers in en_US regional settings). -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <title>Vehicles</title>
      </head>
      <body>
        <table id="vehicles">
          <tr><th>No.</th><th>Make</th><th>Model</th><th>Version</th><th>Price</th><th>Mileage</th><th>First registration</th></tr>
          <xsl:for-each select="document/Vehicles/Vehicle">
            <tr>
              <td><xsl:value-of select="ID"/></td>
              <td><xsl:value-of select="MAKE"/></td>
              <td><xsl:value-of select="MODEL"/></td>
              <td><xsl:value-of select="VERSION"/></td>
              <td><xsl:value-of select="format-number(PRICE, '#,##0.00')"/></td>
              <td><xsl:value-of select="KM"/></td>
              <td><xsl:value-of select="FIRST_REG"/></td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
