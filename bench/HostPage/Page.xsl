<?xml version="1.0" encoding="UTF-8"?>
<!-- The host benchmark's page: about 3 KB of HTML from the twenty rows of the gram. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <html lang="en">
      <head>
        <meta charset="utf-8"/>
        <title>Vehicles - Garage du Port</title>
        <style>table { border-collapse: collapse; } th, td { text-align: left; padding: 0.2em 1em; }</style>
      </head>
      <body>
        <h1>Vehicles in stock</h1>
        <table id="vehicles">
          <tr><th>No.</th><th>Make</th><th>Model</th><th>Version</th><th>Price</th><th>Mileage</th></tr>
          <xsl:for-each select="document/Rows/Row">
            <tr class="vehicle">
              <td><a href="/Vehicle?id={Id}"><xsl:value-of select="Id"/></a></td>
              <td><xsl:value-of select="Make"/></td>
              <td><xsl:value-of select="Model"/></td>
              <td><xsl:value-of select="Version"/></td>
              <td><xsl:value-of select="Price"/> EUR</td>
              <td><xsl:value-of select="Km"/> km</td>
            </tr>
          </xsl:for-each>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
