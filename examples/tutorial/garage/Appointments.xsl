<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="list" select="document/Appointments"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Rendez-vous</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Rendez-vous</h2>
        <p id="summary"><xsl:value-of select="$list/@RowCount"/> rendez-vous, page
          <span id="current-page"><xsl:value-of select="$list/@CurrentPage"/></span> sur
          <xsl:value-of select="$list/@PageCount"/>.</p>
        <table id="appointments">
          <tr><th>Date</th><th>Client</th><th>Véhicule</th><th>Prestation</th><th>Prix</th></tr>
          <xsl:for-each select="$list/Appointment">
            <tr class="appointment">
              <td><xsl:value-of select="day | DAY"/></td>
              <td><xsl:value-of select="customer | CUSTOMER"/></td>
              <td><xsl:value-of select="vehicle | VEHICLE"/></td>
              <td><xsl:value-of select="service | SERVICE"/></td>
              <td><xsl:value-of select="price | PRICE"/> €</td>
            </tr>
          </xsl:for-each>
        </table>
        <p id="pages">
          <xsl:for-each select="document/PageItems/Page">
            <xsl:choose>
              <xsl:when test="number(.) = number($list/@CurrentPage)">
                <strong class="page"><xsl:value-of select="."/></strong>
              </xsl:when>
              <xsl:otherwise>
                <a class="page" href="/Appointments?Appointments_StartingRow={(. - 1) * $list/@MaxRows}"><xsl:value-of select="."/></a>
              </xsl:otherwise>
            </xsl:choose>
            <xsl:text> </xsl:text>
          </xsl:for-each>
        </p>
        <p><a id="book-link" href="/Book">Prendre rendez-vous</a>
          · <a id="pdf-link" href="/Appointments?ZOLT_OutputFormat=PDF">PDF</a>
          · <a id="xml-link" href="/Appointments?ZOLT_OutputFormat=XML">XML</a>
          · <a id="staff-link" href="/ZOLT_FormLogin?ZOLT_BaseHREF=%2FPlanning">Planning de l'atelier</a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
