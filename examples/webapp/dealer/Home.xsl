<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="newest" select="document/Newest"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Vehicles</xsl:with-param>
      <xsl:with-param name="body">
        <p id="vehicle-count"><xsl:value-of select="document/Figures/VEHICLE_COUNT"/> vehicles in stock.</p>
        <p><a id="list-link" href="/List">All vehicles</a></p>
        <h2>Newest arrival</h2>
        <table id="newest">
          <tr><th>Vehicle</th><td><a href="/Vehicle?id={$newest/ID}"><xsl:value-of select="concat($newest/MAKE, ' ', $newest/MODEL)"/></a></td></tr>
          <tr><th>Year</th><td><xsl:value-of select="$newest/YEAR"/></td></tr>
          <tr><th>Mileage</th><td><xsl:value-of select="$newest/MILEAGE"/> km</td></tr>
          <tr><th>Fuel</th><td><xsl:value-of select="$newest/FUEL"/></td></tr>
          <tr><th>Price</th><td><xsl:value-of select="$newest/PRICE"/> EUR</td></tr>
          <tr><th>Listed</th><td><xsl:value-of select="$newest/LISTED"/></td></tr>
        </table>
        <form method="get" action="/Vehicle">
          <label>Vehicle number <input name="id" type="number" min="1"/></label>
          <button type="submit">Show</button>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
